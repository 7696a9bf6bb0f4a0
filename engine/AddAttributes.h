// The settings record of the Video Add filter and the rules for its values.
#pragma once

#include <cstddef>
#include <cstdint>

// The type library declares the same record; whichever header comes first
// defines it, the other skips its definition.
#ifndef QX_ADDATTRIBUTES_DEFINED
#define QX_ADDATTRIBUTES_DEFINED
struct _ADDATTRIBUTES
{
    int32_t bEnable;
    int32_t bPreserveFrameRate;
    int32_t bAverage;
    int32_t nFrames;
    int32_t nFactors[10];
    int32_t nCurFrame;
};
#endif

static_assert(sizeof(_ADDATTRIBUTES) == 60, "_ADDATTRIBUTES is 60 bytes");
static_assert(offsetof(_ADDATTRIBUTES, bEnable) == 0);
static_assert(offsetof(_ADDATTRIBUTES, bPreserveFrameRate) == 4);
static_assert(offsetof(_ADDATTRIBUTES, bAverage) == 8);
static_assert(offsetof(_ADDATTRIBUTES, nFrames) == 12);
static_assert(offsetof(_ADDATTRIBUTES, nFactors) == 16);
static_assert(offsetof(_ADDATTRIBUTES, nFactors) + 4 * 9 == 52, "last factor at 52");
static_assert(offsetof(_ADDATTRIBUTES, nCurFrame) == 56);

namespace qx
{

constexpr int32_t kMinFrames = 2;
constexpr int32_t kMaxFrames = 10;
constexpr int32_t kFactorSlots = 10;
constexpr int32_t kMinFactor = 0;
constexpr int32_t kMaxFactor = 100;

// Defaults of a filter with nothing stored: add each pair of frames at full weight.
constexpr int32_t kDefaultEnable = 1;
constexpr int32_t kDefaultFrames = 2;
constexpr int32_t kDefaultFactor = 100;

_ADDATTRIBUTES DefaultAddAttributes();

constexpr bool IsValidFrameCount(int32_t n)
{
    return n >= kMinFrames && n <= kMaxFrames;
}
int32_t ClampInt(int32_t value, int32_t low, int32_t high);

// Brings a stored record into the ranges the integrator relies on: a frame count
// outside 2..10 becomes the default, factors are clamped to 0..100 and the
// current frame to the frame count.
void BringIntoRange(_ADDATTRIBUTES &record);

// Row stride (rows padded to whole 32-bit words) and frame size of a frame
// geometry, |height| x stride; 0 when the geometry is empty or the stride does
// not fit 32 bits.
uint32_t FrameStride(int32_t width, int32_t bitCount);
uint64_t FrameSize64(int32_t width, int32_t height, int32_t bitCount);

// The largest frame a media sample can carry: buffer sizes and data lengths
// are signed 32-bit fields.
constexpr uint32_t kMaxFrameSize = INT32_MAX;

// The frame size that the filter, its base and the integrator all use: 0 when
// the geometry is empty or the frame is larger than kMaxFrameSize.
uint32_t FrameSize(int32_t width, int32_t height, int32_t bitCount);

} // namespace qx
