// The tool's PNG files decode, with zlib and a plain reading of the PNG
// filters, to exactly the image that went in; the checksums are zlib's.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "PngEncoder.h"
#include "SyntheticScene.h"

namespace
{

using qx::tool::EncodePng;
using qx::tool::PngImage;

// Checks EncodePng by decoding its output with a small independent PNG reader. ExpectRoundTrip
// turns a picture into a padded bottom-up image, encodes it, and passes the file to Decode, which
// verifies the chunks, joins and inflates the image data and undoes the row filters. The result
// must equal the input once blue and red are swapped. Synthetic shapes and full-size rendered
// frames both take this path, the latter with limits on the file size as well. The encoder's own
// checksum functions are compared with zlib's directly.
uint32_t BigEndian(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// An empty error means the decoding succeeded; after a failure the other fields hold only what had
// been read by then.
struct Decoded
{
    uint32_t width = 0, height = 0;
    int colourType = -1;
    std::vector<uint8_t> pixels; // top-down, RGB or gray, no padding
    std::string error;
};

// Picks whichever of left, above and upper left lies nearest to a + b - c, with ties going to a
// first and then b, an order the format fixes. For a = 10, b = 20, c = 15 the estimate is 15, so c
// is returned.
int PaethOf(int a, int b, int c)
{
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return a;
    return pb <= pc ? b : c;
}

// The returns use the comma operator: the message is stored first, then d is returned with it.
Decoded Decode(const std::vector<uint8_t> &png)
{
    Decoded d;
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (png.size() < 8 || std::memcmp(png.data(), signature, 8) != 0)
        return d.error = "no PNG signature", d;
    // The image data is one zlib stream that may be split between IDAT chunks at any byte, so the
    // pieces are joined before inflating.
    std::vector<uint8_t> idat;
    bool ended = false;
    for (size_t at = 8; at < png.size();)
    {
        // Twelve bytes is the smallest chunk: length, type and CRC at 4 bytes each, with no data.
        if (at + 12 > png.size())
            return d.error = "a chunk runs past the end", d;
        const uint32_t n = BigEndian(&png[at]);
        const std::string type(reinterpret_cast<const char *>(&png[at + 4]), 4);
        if (at + 12 + n > png.size())
            return d.error = "chunk " + type + " runs past the end", d;
        // The CRC covers the type and the data but not the length, hence n + 4 bytes from the type
        // on.
        const uint32_t crc = static_cast<uint32_t>(crc32(0, &png[at + 4], n + 4));
        if (crc != BigEndian(&png[at + 8 + n]))
            return d.error = "chunk " + type + ": wrong CRC", d;
        const uint8_t *p = &png[at + 8];
        if (type == "IHDR")
        {
            d.width = BigEndian(p);
            d.height = BigEndian(p + 4);
            // Requires 8 bits a channel, the standard compression and filter methods and no
            // interlacing; the row loop below understands nothing else.
            if (p[8] != 8 || p[10] != 0 || p[11] != 0 || p[12] != 0)
                return d.error = "unexpected IHDR fields", d;
            d.colourType = p[9];
        }
        else if (type == "IDAT")
            idat.insert(idat.end(), p, p + n);
        else if (type == "IEND")
            ended = true;
        at += 12 + n;
    }
    if (!ended)
        return d.error = "no IEND", d;
    const size_t channels = d.colourType == 0 ? 1 : 3;
    const size_t rowBytes = d.width * channels;
    std::vector<uint8_t> raw((rowBytes + 1) * d.height + 1); // one more: the stream must end exactly
    uLongf rawSize = static_cast<uLongf>(raw.size());
    if (uncompress(raw.data(), &rawSize, idat.data(), static_cast<uLong>(idat.size())) != Z_OK)
        return d.error = "zlib cannot inflate the image data", d;
    // Catches data that is too short. A 2 x 3 colour image needs (6 + 1) * 3 = 21 bytes, one
    // filter byte leading each row.
    if (rawSize != (rowBytes + 1) * d.height)
        return d.error = "the image data has " + std::to_string(rawSize) + " bytes", d;
    d.pixels.assign(rowBytes * d.height, 0);
    for (uint32_t y = 0; y < d.height; ++y)
    {
        const uint8_t *in = &raw[y * (rowBytes + 1)];
        uint8_t *out = &d.pixels[y * rowBytes];
        const uint8_t *up = y ? out - rowBytes : nullptr;
        for (size_t i = 0; i < rowBytes; ++i)
        {
            // Neighbours come from the output already rebuilt, so rows must run top down and bytes
            // left to right. The left neighbour is the same channel one pixel back, and those
            // outside the image count as 0.
            const int a = i >= channels ? out[i - channels] : 0, b = up ? up[i] : 0,
                      c = up && i >= channels ? up[i - channels] : 0;
            int predicted = 0;
            switch (in[0])
            {
            case 0:
                predicted = 0;
                break;
            case 1:
                predicted = a;
                break;
            case 2:
                predicted = b;
                break;
            case 3:
                // The sum is formed as int, so it does not wrap: 255 and 255 average to 255.
                predicted = (a + b) / 2;
                break;
            case 4:
                predicted = PaethOf(a, b, c);
                break;
            default:
                return d.error = "filter type " + std::to_string(in[0]), d;
            }
            // Filters work modulo 256: a stored 250 with a prediction of 10 gives 4.
            out[i] = static_cast<uint8_t>(in[1 + i] + predicted);
        }
    }
    return d;
}

// Encodes `pixels` (top-down, no padding, BGR or gray) from a bottom-up,
// padded copy, as a DIB holds it, and decodes the file again.
void ExpectRoundTrip(const std::vector<uint8_t> &pixels, uint32_t w, uint32_t h, bool gray,
                     const std::string &what)
{
    // Rows are padded up to a multiple of 4: 321 colour pixels take 963 bytes and a stride of 964.
    // The padding is filled with 0xEE, so an encoder that took it for pixels would fail the
    // comparison.
    const size_t channels = gray ? 1 : 3, rowBytes = w * channels, stride = (rowBytes + 3) & ~size_t(3);
    std::vector<uint8_t> dib(stride * h, 0xEE);
    for (uint32_t y = 0; y < h; ++y)
        std::memcpy(&dib[(h - 1 - y) * stride], &pixels[y * rowBytes], rowBytes);
    PngImage image;
    image.width = w;
    image.height = h;
    image.gray = gray;
    image.bgr = !gray;
    // The top row is stored last, so the pointer starts there and the negative stride leads back
    // to the front of the buffer.
    image.pTop = &dib[(h - 1) * stride];
    // The cast comes before the minus sign because negating the unsigned stride would wrap to a
    // huge value.
    image.stride = -static_cast<ptrdiff_t>(stride);
    const Decoded d = Decode(EncodePng(image));
    // A failure here leaves only this function, so the caller goes on with its other images.
    ASSERT_EQ(d.error, "") << what;
    EXPECT_EQ(d.width, w) << what;
    EXPECT_EQ(d.height, h) << what;
    EXPECT_EQ(d.colourType, gray ? 0 : 2) << what;
    std::vector<uint8_t> expected = pixels;
    if (!gray)
        for (size_t i = 0; i < expected.size(); i += 3)
            std::swap(expected[i], expected[i + 2]); // the file holds RGB
    EXPECT_EQ(d.pixels, expected) << what;
}

TEST(PngEncoder, ImagesOfEveryKindDecodeToThemselves)
{
    // The fixed seed makes mt19937 yield the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(7);
    struct Shape
    {
        uint32_t w, h;
        bool gray;
    };
    // Single pixels have no neighbours to predict from, and several widths give rows that need
    // padding.
    const Shape shapes[] = {{1, 1, false}, {1, 1, true},    {2, 3, false},   {3, 2, true},
                            {17, 5, true}, {64, 48, false}, {321, 7, false}, {1000, 3, true}};
    for (const Shape &s : shapes)
    {
        const size_t n = s.w * s.h * (s.gray ? 1 : 3);
        std::vector<uint8_t> noise(n), flat(n, 0), gradient(n), mixed(n);
        for (size_t i = 0; i < n; ++i)
        {
            noise[i] = static_cast<uint8_t>(random());
            gradient[i] = static_cast<uint8_t>(i * 7 / 5);
            // Runs of one byte longer than a deflate match, between noise.
            mixed[i] = (i / 300) % 2 ? 0x40 : static_cast<uint8_t>(random() % 16);
        }
        const std::string where =
            std::to_string(s.w) + "x" + std::to_string(s.h) + (s.gray ? " gray" : " colour");
        ExpectRoundTrip(noise, s.w, s.h, s.gray, where + ", noise");
        ExpectRoundTrip(flat, s.w, s.h, s.gray, where + ", flat");
        ExpectRoundTrip(gradient, s.w, s.h, s.gray, where + ", gradient");
        ExpectRoundTrip(mixed, s.w, s.h, s.gray, where + ", runs");
    }
}

TEST(PngEncoder, ClipFramesDecodeToThemselvesAndCompress)
{
    for (bool gray : {false, true})
    {
        const qx::tool::CSyntheticScene scene(1920, 1080, gray, 200, 1);
        std::vector<uint8_t> dib(scene.FrameSize());
        scene.RenderNoisy(5, dib.data());
        const uint32_t w = 1920, h = 1080;
        const size_t rowBytes = scene.RowBytes();
        std::vector<uint8_t> pixels(rowBytes * h);
        // Turns the rendered frame top-down and drops its padding, the form ExpectRoundTrip takes;
        // that function builds its own padded copy.
        for (uint32_t y = 0; y < h; ++y)
            std::memcpy(&pixels[y * rowBytes], &dib[(h - 1 - y) * scene.Stride()], rowBytes);
        ExpectRoundTrip(pixels, w, h, gray, gray ? "clip frame, gray" : "clip frame, colour");

        PngImage image{
            w, h, gray, !gray, &dib[(h - 1) * scene.Stride()], -static_cast<ptrdiff_t>(scene.Stride())};
        const size_t size = EncodePng(image).size();
        // For colour the frame is 1920 * 1080 * 3 = 6220800 bytes, so the noisy file must stay
        // under 5598720 and the clean one below under 777600.
        EXPECT_LT(size, pixels.size() * 9 / 10) << "noisy frames still compress somewhat";
        // Renders into the same buffer that image points to, so the next EncodePng sees the new
        // picture; the buffer must not be reallocated in between.
        scene.RenderClean(5, dib.data());
        EXPECT_LT(EncodePng(image).size(), pixels.size() / 8) << "the clean scene compresses well";
    }
}

TEST(PngEncoder, ChecksumsAreZlibs)
{
    std::mt19937 random(3);
    std::vector<uint8_t> data(1 << 20);
    for (uint8_t &b : data)
        b = static_cast<uint8_t>(random());
    // Covers empty input, lengths around 8, and lengths around 5552, the most bytes whose Adler-32
    // sums fit in 32 bits without a reduction.
    for (size_t n : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(9), size_t(5551), size_t(5552),
                     size_t(5553), size_t(100000), data.size()})
    {
        // zlib starts a CRC from 0 and an Adler-32 from 1, so those are the results expected for n
        // = 0.
        EXPECT_EQ(qx::tool::Crc32(data.data(), n), crc32(0, data.data(), static_cast<uInt>(n))) << n;
        EXPECT_EQ(qx::tool::Adler32(data.data(), n), adler32(1, data.data(), static_cast<uInt>(n))) << n;
    }
    std::vector<uint8_t> ones(200000, 0xFF); // the largest sums between reductions
    EXPECT_EQ(qx::tool::Adler32(ones.data(), ones.size()),
              adler32(1, ones.data(), static_cast<uInt>(ones.size())));
}

} // namespace
