// Gray frames that the runtime's source turned into RGB24 go back to 8-bit
// gray: every pixel, every row order, widths whose rows need padding.
#include <gtest/gtest.h>

#include "GrayNarrowing.h"

namespace
{

// Paints a color frame whose three channels carry the same value, narrows it to one byte per
// pixel, and checks the result. Both buffers are sized and walked through geometry taken from the
// media types, so Row() hides whether y = 0 lies first or last in memory.
TEST(GrayNarrowing, EveryPixelComesBackGrayInItsRow)
{
    // Gray rows of 321, 322, 323 and 324 bytes need 3, 2, 1 and 0 bytes to reach a multiple of
    // four.
    for (int32_t width : {321, 322, 323, 324, 1281})
        for (int32_t height : {7, -7}) // bottom-up and top-down
        {
            CMediaType rgb, gray;
            ASSERT_HRESULT_SUCCEEDED(MakeVideoType(width, height, false, 400000, &rgb));
            ASSERT_HRESULT_SUCCEEDED(MakeVideoType(width, height, true, 400000, &gray));
            VideoGeometry in, out;
            ASSERT_TRUE(GeometryFromMediaType(rgb, &in));
            ASSERT_TRUE(GeometryFromMediaType(gray, &out));
            // The 0xEE filling makes untouched bytes visible: the padding check below passes only
            // if Narrow writes the zeros itself.
            std::vector<uint8_t> frame(in.frameSize, 0xEE), narrowed(out.frameSize, 0xEE);
            for (int32_t y = 0; y < in.Rows(); ++y)
                for (int32_t x = 0; x < width; ++x)
                {
                    uint8_t *p = const_cast<uint8_t *>(in.Row(frame.data(), y)) + 3 * x;
                    p[0] = p[1] = p[2] = static_cast<uint8_t>(x * 5 + y * 31);
                }
            CGrayNarrowing::Narrow(in, frame.data(), out, narrowed.data());
            for (int32_t y = 0; y < out.Rows(); ++y)
            {
                const uint8_t *row = out.Row(narrowed.data(), y);
                for (int32_t x = 0; x < width; ++x)
                    ASSERT_EQ(row[x], static_cast<uint8_t>(x * 5 + y * 31))
                        << width << "x" << height << " at " << x << "," << y;
                for (size_t x = static_cast<size_t>(width); x < out.stride; ++x)
                    ASSERT_EQ(row[x], 0) << "row padding";
            }
        }
}

} // namespace
