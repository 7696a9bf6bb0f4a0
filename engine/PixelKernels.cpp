#include "PixelKernels.h"

#include <atomic>

namespace qx {

namespace {

std::atomic<int> g_levelLimit{static_cast<int>(CpuLevel::AVX2)};

} // namespace

CpuLevel DetectCpuLevel()
{
    return CpuLevel::Scalar;
}

void SetCpuLevelLimit(CpuLevel limit)
{
    g_levelLimit.store(static_cast<int>(limit));
}

CpuLevel GetCpuLevelLimit()
{
    return static_cast<CpuLevel>(g_levelLimit.load());
}

bool PixelKernelsForLevel(CpuLevel level, PixelKernels *kernels)
{
    if (static_cast<int>(level) > static_cast<int>(DetectCpuLevel()))
        return false;
    switch (level) {
    case CpuLevel::Scalar:
        *kernels = {AccumulateFrameScalar, SlideFrameScalar, CpuLevel::Scalar};
        return true;
    default:
        return false;
    }
}

PixelKernels SelectPixelKernels()
{
    PixelKernels kernels{AccumulateFrameScalar, SlideFrameScalar, CpuLevel::Scalar};
    const int top = static_cast<int>(GetCpuLevelLimit());
    // Levels in rising order, each overriding the last.
    for (int level = 0; level <= top; ++level) {
        PixelKernels candidate;
        if (PixelKernelsForLevel(static_cast<CpuLevel>(level), &candidate))
            kernels = candidate;
    }
    return kernels;
}

} // namespace qx
