/*
 * Chooses at run time which set of frame kernels the caller gets. The CPU is queried once, a
 * shared limit can lower the choice, and the highest level that passes both supplies the function
 * table. The limit is read only during a selection, so a table already handed out keeps its
 * kernels.
 */
#include "PixelKernels.h"

#include <atomic>

#include "PixelKernelsFast.h"

// The SSE2 level is taken for granted on x86: the build requires it.
#if QX_HAVE_X86_KERNELS && !defined(__SSE2__)
#error "the x86 kernels need a build that requires SSE2 (-msse2)"
#endif

namespace qx
{

namespace
{

std::atomic<int> g_levelLimit{static_cast<int>(CpuLevel::AVX2)};

CpuLevel QueryCpuLevel()
{
#if QX_HAVE_X86_KERNELS
    // May run before the runtime's own constructors have filled in the CPU model.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        return CpuLevel::AVX2;
    return CpuLevel::SSE2;
#else
    return CpuLevel::Scalar;
#endif
}

} // namespace

CpuLevel DetectCpuLevel()
{
    // Initialised on the first call, even with several threads arriving together; later calls
    // reuse the answer.
    static const CpuLevel detected = QueryCpuLevel();
    return detected;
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
    // The limit is not consulted here, so a level above it can still be fetched directly. On
    // failure the caller's table stays unwritten.
    if (!kernels || static_cast<int>(level) > static_cast<int>(DetectCpuLevel()))
        return false;
    switch (level)
    {
    case CpuLevel::Scalar:
        *kernels = {AccumulateFrameScalar, SlideFrameScalar,   AccumulateFrameToScalar,
                    SlideFrameToScalar,    SlideFrameToScalar, CpuLevel::Scalar};
        return true;
#if QX_HAVE_X86_KERNELS
    case CpuLevel::SSE2:
        *kernels = {AccumulateFrameSSE2, SlideFrameSSE2,         AccumulateFrameToSSE2,
                    SlideFrameToSSE2,    SlideFrameToStreamSSE2, CpuLevel::SSE2};
        return true;
    case CpuLevel::AVX2:
        *kernels = {AccumulateFrameAVX2, SlideFrameAVX2,         AccumulateFrameToAVX2,
                    SlideFrameToAVX2,    SlideFrameToStreamAVX2, CpuLevel::AVX2};
        return true;
#endif
    // Reached by negative values, which pass the comparison above.
    default:
        return false;
    }
}

PixelKernels SelectPixelKernels()
{
    // The scalar table stands if the limit is negative and the loop never runs. With limit 1 on an
    // AVX2 CPU, levels 0 and 1 are tried and SSE2 wins.
    PixelKernels kernels{AccumulateFrameScalar, SlideFrameScalar,   AccumulateFrameToScalar,
                         SlideFrameToScalar,    SlideFrameToScalar, CpuLevel::Scalar};
    const int top = static_cast<int>(GetCpuLevelLimit());
    // Levels in rising order, each overriding the last.
    for (int level = 0; level <= top; ++level)
    {
        PixelKernels candidate;
        if (PixelKernelsForLevel(static_cast<CpuLevel>(level), &candidate))
            kernels = candidate;
    }
    return kernels;
}

} // namespace qx
