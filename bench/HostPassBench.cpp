// What the host's passes around the filter cost beside the filter's own work
// on the same frame: counting the clipped bytes of an output frame, taking a
// dark frame off an input frame, the difference to the previous frame that
// finds cuts (with its copy of the frame). Each is timed per frame (median
// of repeats) and given as a share of one sliding-window step and of one
// batch accumulation at the kernel level this CPU selects.
//
//   host_pass_bench [--repeats R] [--smoke]
// prints a Markdown section (scripts/bench.sh appends it to docs/PERFORMANCE.md).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "FrameBytes.h"
#include "FrameMemory.h"
#include "PixelKernels.h"

namespace
{

struct Shape
{
    const char *name;
    size_t width, height, bytesPerPixel;
};

const Shape kShapes[] = {
    {"1920x1080 RGB24", 1920, 1080, 3},
    {"640x480 gray8", 640, 480, 1},
    {"320x240 RGB24", 320, 240, 3},
};

class Buffer
{
  public:
    Buffer(size_t bytes, unsigned seed)
        : m_p(qx::AllocateFrameBuffer(bytes))
    {
        std::mt19937 rng(seed);
        for (size_t i = 0; i < bytes; ++i)
            m_p[i] = static_cast<uint8_t>(rng() >> 24);
    }
    ~Buffer() { qx::FreeFrameBuffer(m_p); }
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
    uint8_t *get() const { return m_p; }

  private:
    uint8_t *m_p;
};

// Microseconds per call: the median of `repeats` timings of enough calls to last a few milliseconds.
double MicrosecondsPerFrame(const std::function<void()> &pass, int repeats)
{
    using Clock = std::chrono::steady_clock;
    int calls = 1;
    for (;;)
    {
        const auto start = Clock::now();
        for (int i = 0; i < calls; ++i)
            pass();
        if (Clock::now() - start > std::chrono::milliseconds(5) || calls >= (1 << 20))
            break;
        calls *= 2;
    }
    std::vector<double> times;
    for (int r = 0; r < repeats; ++r)
    {
        const auto start = Clock::now();
        for (int i = 0; i < calls; ++i)
            pass();
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() / calls);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

volatile uint64_t g_sink; // keeps the counts from being optimised away

} // namespace

int main(int argc, char **argv)
{
    int repeats = 15;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--smoke") == 0)
            repeats = 1;
        else if (std::strcmp(argv[i], "--repeats") == 0 && i + 1 < argc)
            repeats = std::max(1, std::atoi(argv[++i]));
        else
        {
            std::fprintf(stderr, "usage: host_pass_bench [--repeats R] [--smoke]\n");
            return 2;
        }
    }
    const qx::PixelKernels k = qx::SelectPixelKernels();
    const char *level = k.level == qx::CpuLevel::AVX2   ? "avx2"
                        : k.level == qx::CpuLevel::SSE2 ? "sse2"
                                                        : "scalar";
    std::printf("## The host's passes around the filter\n\n");
    std::printf("Per frame, median of %d; the filter's kernels at %s. A share is the pass's time over the\n"
                "filter's own for the same frame: a sliding-window step (fused), a batch frame added.\n\n",
                repeats, level);
    std::printf("| frame | pass | us per frame | of a sliding step | of a batch frame |\n");
    std::printf("|---|---|---:|---:|---:|\n");
    for (const Shape &shape : kShapes)
    {
        const size_t rowBytes = shape.width * shape.bytesPerPixel, stride = (rowBytes + 3) & ~size_t(3);
        const size_t bytes = stride * shape.height;
        const qx::tool::FrameRows rows{rowBytes, stride, shape.height};
        Buffer acc(bytes, 1), slot(bytes, 2), src(bytes, 3), dark(bytes, 4), previous(bytes, 5),
            work(bytes, 6);
        const double slide = MicrosecondsPerFrame(
            [&] { k.slide(acc.get(), slot.get(), src.get(), bytes, -60, 60, 1); }, repeats);
        const double batch =
            MicrosecondsPerFrame([&] { k.accumulate(acc.get(), src.get(), bytes, 60, 1); }, repeats);
        struct Pass
        {
            const char *name;
            std::function<void()> run;
        };
        const Pass passes[] = {
            {"clipped bytes counted (at 255)",
             [&] { g_sink = qx::tool::CountExtremes(src.get(), rows, false).at255; }},
            {"clipped bytes counted (at 255 and 0)",
             [&] { g_sink = qx::tool::CountExtremes(src.get(), rows, true).at255; }},
            {"dark frame subtracted", [&] { qx::tool::SubtractSaturating(work.get(), dark.get(), bytes); }},
            {"cut difference and copy",
             [&] {
                 g_sink = qx::tool::SumAbsoluteDifference(previous.get(), src.get(), rows);
                 std::memcpy(previous.get(), src.get(), bytes);
             }},
        };
        for (const Pass &pass : passes)
        {
            const double t = MicrosecondsPerFrame(pass.run, repeats);
            std::printf("| %s | %s | %.1f | %.0f %% | %.0f %% |\n", shape.name, pass.name, t, 100 * t / slide,
                        100 * t / batch);
        }
    }
    std::printf("\n");
    return 0;
}
