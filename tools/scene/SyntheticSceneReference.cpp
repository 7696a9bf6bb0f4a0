/*
 * Renders the clip the direct way: background, checkerboard and disks are painted in that order
 * into a full colour image, which is then converted to DIB rows. RenderNoisy runs RenderClean
 * first and adds the noise to its output in place. What differs between frames comes from the
 * frame index alone, and the noise also from the seed, so frames can be made in any order.
 */
#include "SyntheticSceneReference.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "SceneNoise.h"
#include "SceneShapes.h"

namespace qx::tool
{

namespace
{

using scene::Rgb;

// Rounds towards minus infinity, where C++ division rounds towards zero: for -7 / 2 the quotient
// is -3 with a remainder and differing signs, so the result is -4.
int32_t FloorDiv(int32_t a, int32_t b)
{
    int32_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

uint8_t ToByte(int32_t v)
{
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

} // namespace

// The stride rounds a row's bits up to whole 32-bit words: 5 RGB pixels are 120 bits, (120 + 31) /
// 32 = 4 words, 16 bytes.
CSyntheticSceneReference::CSyntheticSceneReference(int32_t width, int32_t height, bool gray,
                                                   uint32_t noiseTenths, uint32_t seed)
    : m_nWidth(width)
    , m_nHeight(height)
    , m_bGray(gray)
    , m_nNoiseTenths(noiseTenths)
    , m_nSeed(seed)
    , m_cbStride(((static_cast<size_t>(width) * (gray ? 8 : 24) + 31) / 32) * 4)
{
}

void CSyntheticSceneReference::RenderClean(uint64_t index, uint8_t *pFrame) const
{
    const int32_t w = m_nWidth, h = m_nHeight;
    std::vector<Rgb> image(static_cast<size_t>(w) * h);

    // Background: colour gradients drifting slowly sideways.
    const int64_t drift = scene::Drift(index, w);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            image[static_cast<size_t>(y) * w + x] = scene::Background(scene::Triangle(x + drift, w), y, w, h);

    // A still checkerboard: fine detail that integration must keep sharp.
    const scene::Checker c = scene::CheckerOf(w, h);
    for (int32_t y = c.y0; y < c.y1; ++y)
        for (int32_t x = c.x0; x < c.x1; ++x)
        {
            const int32_t v = (((x - c.x0) / c.square + (y - c.y0) / c.square) & 1) ? scene::kCheckerLight
                                                                                    : scene::kCheckerDark;
            image[static_cast<size_t>(y) * w + x] = {v, v, v};
        }

    // Three soft-edged disks moving under half a pixel per frame.
    for (const scene::Disk &disk : scene::DisksOf(w, h))
    {
        const scene::PlacedDisk d = scene::Place(disk, index, w, h);
        for (int32_t y = d.y0; y < d.y1; ++y)
            for (int32_t x = d.x0; x < d.x1; ++x)
            {
                const int32_t a = scene::Coverage(d, x, y);
                if (a == 0)
                    continue;
                // Blending reads what is already there, so where disks overlap the later one lies
                // on top.
                Rgb &p = image[static_cast<size_t>(y) * w + x];
                p.r = scene::Blend(p.r, d.colour.r, a);
                p.g = scene::Blend(p.g, d.colour.g, a);
                p.b = scene::Blend(p.b, d.colour.b, a);
            }
    }

    // Into the DIB: bottom-up rows, BGR or gray levels, zero padding.
    for (int32_t y = 0; y < h; ++y)
    {
        // Image row 0 is the top and goes last in the buffer: with h = 4 it becomes DIB row 3.
        uint8_t *pRow = pFrame + static_cast<size_t>(h - 1 - y) * m_cbStride;
        // The loop below writes pixel bytes only; without this the padding would keep whatever the
        // caller's buffer held.
        std::memset(pRow, 0, m_cbStride);
        const Rgb *pSrc = &image[static_cast<size_t>(y) * w];
        for (int32_t x = 0; x < w; ++x)
        {
            const Rgb &p = pSrc[x];
            if (m_bGray)
                pRow[x] = ToByte(scene::GrayOf(p.r, p.g, p.b));
            else
            {
                pRow[3 * x] = ToByte(p.b);
                pRow[3 * x + 1] = ToByte(p.g);
                pRow[3 * x + 2] = ToByte(p.r);
            }
        }
    }
}

void CSyntheticSceneReference::RenderNoisy(uint64_t index, uint8_t *pFrame) const
{
    RenderClean(index, pFrame);
    // With zero tenths each noise value would be FloorDiv(2560, 5120) = 0, so skipping the pass
    // changes nothing.
    if (m_nNoiseTenths)
        AddNoise(index, pFrame);
}

void CSyntheticSceneReference::AddNoise(uint64_t index, uint8_t *pFrame) const
{
    // One stream runs through the frame in memory order, bottom row first, with one sum per pixel
    // byte and none for padding. Another order or count would shift the noise of all bytes after
    // it.
    CNoiseRandom random(CNoiseRandom::FrameSeed(m_nSeed, index));
    const size_t rowBytes = static_cast<size_t>(m_nWidth) * (m_bGray ? 1 : 3);
    // noise = round(g * sigma / 256), with sigma in tenths of a level: at most
    // 1530 * 1000 * 2 in magnitude, well within 32 bits.
    const int32_t den = 2 * 2560;
    for (int32_t row = 0; row < m_nHeight; ++row)
    {
        uint8_t *p = pFrame + static_cast<size_t>(row) * m_cbStride;
        for (size_t i = 0; i < rowBytes; ++i)
        {
            const int32_t g = static_cast<int32_t>(random.TwelveByteSum()) - kTwelveByteSumMean;
            const int32_t num = 2 * g * static_cast<int32_t>(m_nNoiseTenths);
            // Adding half the divisor before the floor rounds to nearest. With 20 tenths, g = 256
            // gives 12800 / 5120, floored to 2, and g = -256 gives -7680 / 5120, floored to -2.
            const int32_t noise = FloorDiv(num + den / 2, den);
            p[i] = ToByte(p[i] + noise);
        }
    }
}

} // namespace qx::tool
