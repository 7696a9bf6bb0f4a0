/*
 * Supplies the default settings record, forces stored records into range and computes frame sizes.
 * The size functions build on each other, from row stride to 64-bit size to the limited 32-bit
 * size, and a 0 from the stride carries through.
 */
#include "AddAttributes.h"

namespace qx
{

_ADDATTRIBUTES DefaultAddAttributes()
{
    _ADDATTRIBUTES a{};
    a.bEnable = kDefaultEnable;
    a.bPreserveFrameRate = 0;
    a.bAverage = 0;
    a.nFrames = kDefaultFrames;
    for (int32_t &f : a.nFactors)
        f = kDefaultFactor;
    a.nCurFrame = 0;
    return a;
}

int32_t ClampInt(int32_t value, int32_t low, int32_t high)
{
    if (value < low)
        return low;
    if (value > high)
        return high;
    return value;
}

void BringIntoRange(_ADDATTRIBUTES &record)
{
    if (!IsValidFrameCount(record.nFrames))
        record.nFrames = kDefaultFrames;
    for (int32_t &f : record.nFactors)
        f = ClampInt(f, kMinFactor, kMaxFactor);
    // Must follow the frame count repair: a count of 50 becomes 2, so a current frame of 7 becomes
    // 1.
    record.nCurFrame = ClampInt(record.nCurFrame, 0, record.nFrames - 1);
}

uint32_t FrameStride(int32_t width, int32_t bitCount)
{
    if (width <= 0 || bitCount <= 0)
        return 0;
    const uint64_t bits = static_cast<uint64_t>(width) * static_cast<uint64_t>(bitCount);
    // Width 5 at 24 bits is 120 bits, which rounds up to 4 words, or 16 bytes.
    const uint64_t stride = ((bits + 31) / 32) * 4;
    return stride > UINT32_MAX ? 0 : static_cast<uint32_t>(stride);
}

uint64_t FrameSize64(int32_t width, int32_t height, int32_t bitCount)
{
    const uint64_t stride = FrameStride(width, bitCount);
    // Widened before negating, because INT32_MIN has no positive 32-bit counterpart.
    const uint64_t rows = height < 0 ? -static_cast<int64_t>(height) : static_cast<int64_t>(height);
    return stride * rows;
}

uint32_t FrameSize(int32_t width, int32_t height, int32_t bitCount)
{
    const uint64_t size = FrameSize64(width, height, bitCount);
    return size > kMaxFrameSize ? 0 : static_cast<uint32_t>(size);
}

} // namespace qx
