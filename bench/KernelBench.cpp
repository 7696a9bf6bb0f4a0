// Pixel kernel timings beside a memcpy of the same frame, for each frame shape
// and each kernel level this CPU offers. scripts/bench_report.py turns the
// JSON output into ratios against the memcpy of the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "FrameMemory.h"
#include "PixelKernels.h"

namespace
{

using namespace qx;

struct FrameShape
{
    const char *name;
    size_t bytes;
};

const FrameShape kShapes[] = {
    {"1920x1080_rgb24", 1920 * 3 * 1080},
    {"640x480_gray8", 640 * 480},
    {"320x240_rgb24", 320 * 3 * 240},
};

// The default settings (factor 100, no averaging) take the plainest path;
// a partial factor with averaging over 10 frames takes the longest one.
struct Weighting
{
    const char *name;
    int32_t weight;
    int32_t divisor;
};

const Weighting kWeightings[] = {
    {"w100", 100, 1},
    {"w60_avg10", 60, 10},
};

constexpr int kBatchFrames = 10;

// A frame buffer of the engine's own kind, filled with noise.
class Frame
{
  public:
    explicit Frame(size_t bytes, unsigned seed = 1)
        : m_bytes(bytes)
        , m_p(AllocateFrameBuffer(bytes))
    {
        std::mt19937_64 rng(seed);
        for (size_t i = 0; i < bytes; i += 8)
        {
            const uint64_t r = rng();
            std::memcpy(m_p + i, &r, bytes - i < 8 ? bytes - i : 8);
        }
    }
    ~Frame() { FreeFrameBuffer(m_p); }
    Frame(const Frame &) = delete;
    Frame &operator=(const Frame &) = delete;

    uint8_t *get() const { return m_p; }

  private:
    size_t m_bytes;
    uint8_t *m_p;
};

void Finish(benchmark::State &state, size_t bytes, int framesPerIteration = 1)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes) *
                            framesPerIteration);
    state.counters["frames"] = framesPerIteration;
}

void Memcpy(benchmark::State &state, size_t bytes)
{
    Frame dst(bytes), src(bytes, 2);
    for (auto _ : state)
    {
        std::memcpy(dst.get(), src.get(), bytes);
        benchmark::ClobberMemory();
    }
    Finish(state, bytes);
}

void Accumulate(benchmark::State &state, PixelKernels k, Weighting w, size_t bytes)
{
    Frame acc(bytes), src(bytes, 2);
    for (auto _ : state)
    {
        k.accumulate(acc.get(), src.get(), bytes, w.weight, w.divisor);
        benchmark::ClobberMemory();
    }
    Finish(state, bytes);
}

// One steady-state step as two accumulation passes and a copy.
void SlideTwoPass(benchmark::State &state, PixelKernels k, Weighting w, size_t bytes)
{
    Frame acc(bytes), slot(bytes, 2), src(bytes, 3);
    for (auto _ : state)
    {
        k.accumulate(acc.get(), slot.get(), bytes, -w.weight, w.divisor);
        std::memcpy(slot.get(), src.get(), bytes);
        k.accumulate(acc.get(), slot.get(), bytes, w.weight, w.divisor);
        benchmark::ClobberMemory();
    }
    Finish(state, bytes);
}

void SlideFused(benchmark::State &state, PixelKernels k, Weighting w, size_t bytes)
{
    Frame acc(bytes), slot(bytes, 2), src(bytes, 3);
    for (auto _ : state)
    {
        k.slide(acc.get(), slot.get(), src.get(), bytes, -w.weight, w.weight, w.divisor);
        benchmark::ClobberMemory();
    }
    Finish(state, bytes);
}

// A whole batch: every frame added straight from its input buffer, then the
// sum copied out and cleared for the next batch. Reported per input frame.
void BatchStep(benchmark::State &state, PixelKernels k, Weighting w, size_t bytes)
{
    Frame acc(bytes), out(bytes), src(bytes, 2);
    for (auto _ : state)
    {
        for (int f = 0; f < kBatchFrames; ++f)
            k.accumulate(acc.get(), src.get(), bytes, w.weight, w.divisor);
        std::memcpy(out.get(), acc.get(), bytes);
        std::memset(acc.get(), 0, bytes);
        benchmark::ClobberMemory();
    }
    Finish(state, bytes, kBatchFrames);
}

const char *LevelName(CpuLevel level)
{
    switch (level)
    {
    case CpuLevel::Scalar:
        return "scalar";
    case CpuLevel::SSE2:
        return "sse2";
    case CpuLevel::AVX2:
        return "avx2";
    }
    return "unknown";
}

void Register(const std::string &name, void (*fn)(benchmark::State &, PixelKernels, Weighting, size_t),
              PixelKernels k, Weighting w, size_t bytes)
{
    benchmark::RegisterBenchmark(name.c_str(), fn, k, w, bytes)->Unit(benchmark::kMicrosecond)->UseRealTime();
}

void RegisterAll()
{
    std::vector<PixelKernels> levels;
    for (int level = 0; level <= static_cast<int>(CpuLevel::AVX2); ++level)
    {
        PixelKernels k{};
        if (PixelKernelsForLevel(static_cast<CpuLevel>(level), &k))
            levels.push_back(k);
    }
    // Names: operation/level/weighting/shape.
    for (const FrameShape &shape : kShapes)
    {
        benchmark::RegisterBenchmark((std::string("memcpy/-/-/") + shape.name).c_str(), Memcpy, shape.bytes)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
        for (const Weighting &w : kWeightings)
        {
            for (const PixelKernels &k : levels)
            {
                const std::string tail =
                    std::string("/") + LevelName(k.level) + "/" + w.name + "/" + shape.name;
                Register("accumulate" + tail, Accumulate, k, w, shape.bytes);
                Register("slide_two_pass" + tail, SlideTwoPass, k, w, shape.bytes);
                if (k.level != CpuLevel::Scalar)
                    Register("slide_fused" + tail, SlideFused, k, w, shape.bytes);
                Register("batch_step" + tail, BatchStep, k, w, shape.bytes);
            }
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
