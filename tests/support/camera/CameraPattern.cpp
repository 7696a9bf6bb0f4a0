/*
 * Computes each pixel from the frame number, position and picture size alone, and writes the
 * result in one of two memory layouts. Both renderers take their colours from Pixel, so the same
 * frame shows the same picture in RGB24 and YUY2, apart from conversion rounding and shared
 * chroma. No state is kept between calls, and the caller supplies a buffer large enough for the
 * whole frame.
 */
#include "CameraPattern.h"

namespace qxtest
{
namespace
{

struct Rgb
{
    uint8_t r, g, b;
};

// The colour of the picture at (x, y) from the top in frame k.
Rgb Pixel(uint64_t k, int32_t x, int32_t y, int32_t width, int32_t height)
{
    const uint32_t t = static_cast<uint32_t>(k);
    // For 320×240 the square has side 60 and top 90, and its left edge runs over 0 to 259: frame
    // 10 puts it at 30, frame 87 at 261 % 260 = 1.
    const int32_t side = (width < height ? width : height) / 4;
    const int32_t span = width > side ? width - side : 1;
    const int32_t boxX = static_cast<int32_t>((t * 3) % static_cast<uint32_t>(span));
    const int32_t boxY = (height - side) / 2;
    if (x >= boxX && x < boxX + side && y >= boxY && y < boxY + side)
        return {250, 240, 40};
    return {static_cast<uint8_t>((x * 2 + t * 5) & 0xFF), static_cast<uint8_t>((y * 3 + t) & 0xFF),
            static_cast<uint8_t>(((x + y) + t * 2) & 0xFF)};
}

uint8_t Clamp(int v)
{
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

} // namespace

void RenderCameraRgb24(uint64_t k, int32_t width, int32_t height, uint8_t *pDib)
{
    const size_t stride = Rgb24Stride(width);
    for (int32_t y = 0; y < height; ++y)
    {
        // y counts from the top while the DIB stores the bottom row first, so with 240 rows y = 0
        // lands in row 239.
        uint8_t *pRow = pDib + static_cast<size_t>(height - 1 - y) * stride;
        for (int32_t x = 0; x < width; ++x)
        {
            const Rgb c = Pixel(k, x, y, width, height);
            pRow[x * 3] = c.b;
            pRow[x * 3 + 1] = c.g;
            pRow[x * 3 + 2] = c.r;
        }
        // Padding is zeroed so that equal frames are equal byte for byte; a width of 5 has 15
        // colour bytes and one of padding.
        for (size_t pad = static_cast<size_t>(width) * 3; pad < stride; ++pad)
            pRow[pad] = 0;
    }
}

void RenderCameraYuy2(uint64_t k, int32_t width, int32_t height, uint8_t *pFrame)
{
    // Studio-range BT.601, as cameras send it.
    auto luma = [](const Rgb &c) { return Clamp(((66 * c.r + 129 * c.g + 25 * c.b + 128) >> 8) + 16); };
    for (int32_t y = 0; y < height; ++y)
    {
        uint8_t *pRow = pFrame + static_cast<size_t>(y) * static_cast<size_t>(width) * 2;
        for (int32_t x = 0; x + 1 < width; x += 2)
        {
            const Rgb a = Pixel(k, x, y, width, height), b = Pixel(k, x + 1, y, width, height);
            // The two pixels share one U and one V, taken from their average colour. A pair inside
            // the square (250, 240, 40) gives Y 205, U 39, V 146.
            const int r = (a.r + b.r) / 2, g = (a.g + b.g) / 2, bl = (a.b + b.b) / 2;
            pRow[x * 2] = luma(a);
            pRow[x * 2 + 1] = Clamp(((-38 * r - 74 * g + 112 * bl + 128) >> 8) + 128);
            pRow[x * 2 + 2] = luma(b);
            pRow[x * 2 + 3] = Clamp(((112 * r - 94 * g - 18 * bl + 128) >> 8) + 128);
        }
    }
}

} // namespace qxtest
