// The moving picture of the tests' capture source, frame by frame: a colour
// gradient that drifts and a bright square that travels across it. Each frame
// depends only on its number, so a test can compute what the device sent.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qxtest
{

// Frame `k` as a bottom-up RGB24 DIB (BGR bytes), rows padded to 32 bits.
void RenderCameraRgb24(uint64_t k, int32_t width, int32_t height, uint8_t *pDib);
// Frame `k` as packed YUY2, top-down (two pixels in four bytes: Y0 U Y1 V).
void RenderCameraYuy2(uint64_t k, int32_t width, int32_t height, uint8_t *pFrame);

inline size_t Rgb24Stride(int32_t width)
{
    return ((static_cast<size_t>(width) * 24 + 31) / 32) * 4;
}

} // namespace qxtest
