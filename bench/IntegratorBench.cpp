// Frame integrator throughput: drives CFrameIntegrator on one thread, as the
// filter's streaming thread does, through sliding-window and batch runs, and
// reports input frames per second. The same frames can be written to a raw
// BGR24 file so that other programs can be timed on identical input.
//
//   integrator_bench --write-frames FILE [--count F] [--width W] [--height H]
//   integrator_bench [--frames FILE | --count F] [--width W] [--height H]
//                    [--total T] [--level scalar|sse2|avx2] [--json FILE]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "FrameIntegrator.h"
#include "FrameMemory.h"

namespace
{

using namespace qx;

struct Options
{
    std::string writeFrames;
    std::string frames;
    std::string json;
    std::string level;
    int count = 30;
    int width = 1920;
    int height = 1080;
    int total = 300;
};

bool ParseOptions(int argc, char **argv, Options &o)
{
    // Options come in flag and value pairs, so i advances twice per pass and a last flag without a
    // value is rejected.
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return false;
        const char *value = argv[++i];
        if (arg == "--write-frames")
            o.writeFrames = value;
        else if (arg == "--frames")
            o.frames = value;
        else if (arg == "--json")
            o.json = value;
        else if (arg == "--level")
            o.level = value;
        else if (arg == "--count")
            o.count = std::atoi(value);
        else if (arg == "--width")
            o.width = std::atoi(value);
        else if (arg == "--height")
            o.height = std::atoi(value);
        else if (arg == "--total")
            o.total = std::atoi(value);
        else
            return false;
    }
    // atoi gives 0 for text that is not a number, so "--count abc" is refused here along with zero
    // and negative values.
    return o.count > 0 && o.width > 0 && o.height > 0 && o.total > 0;
}

// A noisy moving gradient, like a dim camera picture.
std::vector<uint8_t> MakeFrames(int count, size_t frameSize, int width)
{
    std::vector<uint8_t> frames(frameSize * static_cast<size_t>(count));
    // The fixed seed makes the noise the same on every run, which keeps timings comparable.
    std::mt19937 rng(42);
    const size_t stride = static_cast<size_t>(FrameStride(width, 24));
    for (int f = 0; f < count; ++f)
    {
        uint8_t *p = frames.data() + frameSize * static_cast<size_t>(f);
        for (size_t i = 0; i < frameSize; ++i)
        {
            // All three bytes of a pixel share x and so the same base. With a stride of 5760, byte
            // 5766 of frame 1 has x = 6 / 3 = 2 and y = 1, giving base (2 + 1 + 4) % 96 = 7 and a
            // stored value from 7 to 38. The largest possible value is 95 + 31 = 126, so the cast
            // to a byte loses nothing.
            const size_t x = (i % stride) / 3;
            const size_t y = i / stride;
            const unsigned base = static_cast<unsigned>((x + y + static_cast<size_t>(f) * 4) % 96);
            p[i] = static_cast<uint8_t>(base + rng() % 32);
        }
    }
    return frames;
}

// What the bench hands to Receive as its media sample.
struct BenchSample
{
    const uint8_t *bytes;
};

// Plays the filter's part for the integrator: it answers questions about state and geometry and
// counts what is delivered or dropped. Host and integrator refer to each other, so m_pIntegrator
// is filled in after both exist and must be set before the first Receive.
class BenchHost : public IIntegratorHost
{
  public:
    BenchHost(FrameGeometry geometry, size_t frameSize)
        : m_Geometry(geometry)
        , m_cbFrame(frameSize)
        , m_pOut(AllocateFrameBuffer(frameSize))
    {
    }
    ~BenchHost() { FreeFrameBuffer(m_pOut); }

    IntegratorFilterState GetIntegratorFilterState() const override { return m_State; }
    int32_t GetIntegratorGraphState() override
    {
        return m_State == IntegratorFilterState::Running ? kGraphRunning : kGraphStopped;
    }
    FrameGeometry GetIntegratorGeometry() const override { return m_Geometry; }
    // Called back by the integrator when an output frame is due. It calls Transform on the same
    // integrator, so the cost of producing the output is part of the timed work. Every delivery
    // overwrites the same output buffer.
    HResult DeliverIntegratedFrame(void *pInputSample) override
    {
        ++m_nDelivered;
        // The cast is valid only because Integrate passes the address of a BenchSample to Receive
        // as the opaque sample.
        const uint8_t *in = static_cast<BenchSample *>(pInputSample)->bytes;
        return m_pIntegrator->Transform(in, m_cbFrame, m_pOut, m_cbFrame);
    }
    void OnIntegratorFrameDropped() override { ++m_nDropped; }

    CFrameIntegrator *m_pIntegrator = nullptr;
    IntegratorFilterState m_State = IntegratorFilterState::Stopped;
    FrameGeometry m_Geometry;
    size_t m_cbFrame;
    uint8_t *m_pOut;
    long m_nDelivered = 0;
    long m_nDropped = 0;
};

struct RunResult
{
    std::string name;
    bool sliding;
    // The number of frames integrated together, not the number processed; that is total.
    int frames;
    int total;
    long delivered;
    double seconds;
};

RunResult Integrate(const std::string &name, bool sliding, int n, const std::vector<uint8_t> &frames,
                    size_t frameSize, const Options &o)
{
    BenchHost host({o.width, o.height, 24}, frameSize);
    // Declared after the host so that it is destroyed first, while the host it refers to still
    // exists.
    CFrameIntegrator integrator(host);
    host.m_pIntegrator = &integrator;
    _ADDATTRIBUTES a = DefaultAddAttributes();
    a.bEnable = 1;
    // This flag separates the two modes measured: set for a sliding window, clear for batches.
    a.bPreserveFrameRate = sliding;
    a.bAverage = 0;
    a.nFrames = n;
    for (int32_t &factor : a.nFactors)
        factor = 100;
    integrator.SetAddAttributes(a);
    if (Failed(integrator.StartIntegration(true, frameSize)))
    {
        std::cerr << "integrator_bench: out of memory\n";
        std::exit(1);
    }
    // The host reports Running only once the start has succeeded. All of this setup comes before
    // the clock starts, so it is not timed.
    host.m_State = IntegratorFilterState::Running;

    const size_t count = frames.size() / frameSize;
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < o.total; ++k)
    {
        // The input frames are reused in a circle: with 30 frames and a total of 300, k = 31 takes
        // frame 1 and each frame is used ten times. Both input sources supply at least one whole
        // frame, so count is not zero here.
        BenchSample sample{frames.data() + frameSize * (static_cast<size_t>(k) % count)};
        integrator.Receive(&sample, sample.bytes, frameSize);
    }
    const auto stop = std::chrono::steady_clock::now();
    integrator.StopIntegration();
    // A dropped frame would count as processed without its work being done and inflate the rate,
    // so the program ends instead of reporting the run.
    if (host.m_nDropped != 0)
    {
        std::cerr << "integrator_bench: frames were dropped\n";
        std::exit(1);
    }
    return {name,    sliding,           n,
            o.total, host.m_nDelivered, std::chrono::duration<double>(stop - start).count()};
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

} // namespace

int main(int argc, char **argv)
{
    Options o;
    if (!ParseOptions(argc, argv, o))
    {
        std::cerr
            << "usage: integrator_bench [--write-frames FILE | --frames FILE] [--count F] [--width W]\n"
               "                        [--height H] [--total T] [--level scalar|sse2|avx2] [--json FILE]\n";
        return 2;
    }
    const size_t frameSize = static_cast<size_t>(FrameSize64(o.width, o.height, 24));

    if (!o.writeFrames.empty())
    {
        const std::vector<uint8_t> frames = MakeFrames(o.count, frameSize, o.width);
        // Raw frames back to back without a header; binary mode keeps newline bytes from being
        // translated.
        std::ofstream out(o.writeFrames, std::ios::binary);
        out.write(reinterpret_cast<const char *>(frames.data()), static_cast<std::streamsize>(frames.size()));
        return out ? 0 : 1;
    }

    std::vector<uint8_t> frames;
    if (!o.frames.empty())
    {
        std::ifstream in(o.frames, std::ios::binary);
        frames.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // An empty file must be refused as well, since 0 % frameSize is 0 and Integrate would then
        // take a remainder by zero. Only the length is checked, so width and height have to match
        // those the file was written with.
        if (frames.empty() || frames.size() % frameSize != 0)
        {
            std::cerr << "integrator_bench: " << o.frames << " does not hold whole frames\n";
            return 1;
        }
    }
    else
    {
        frames = MakeFrames(o.count, frameSize, o.width);
    }

    // The limit is set before the kernels are selected and before any integrator exists. No limit
    // is set for "avx2" or when the option is absent. The level reported is taken from the
    // selected kernels, not from the option.
    if (o.level == "scalar")
        SetCpuLevelLimit(CpuLevel::Scalar);
    else if (o.level == "sse2")
        SetCpuLevelLimit(CpuLevel::SSE2);
    const char *level = LevelName(SelectPixelKernels().level);

    // The elements of a braced list are evaluated in order, so the runs follow one another on this
    // thread and never compete for the CPU.
    const RunResult runs[] = {
        Integrate("sliding_n2", true, 2, frames, frameSize, o),
        Integrate("sliding_n10", true, 10, frames, frameSize, o),
        Integrate("batch_n10", false, 10, frames, frameSize, o),
    };

    std::string json = "{\"level\": \"" + std::string(level) + "\", \"width\": " + std::to_string(o.width) +
                       ", \"height\": " + std::to_string(o.height) + ", \"runs\": [";
    for (const RunResult &r : runs)
    {
        // The rate counts input frames, so 300 inputs in 1.5 s give 200 whatever number of outputs
        // was delivered. That keeps sliding and batch runs comparable.
        const double fps = r.total / r.seconds;
        std::printf("%-12s %s: %d frames in %.3f s, %.1f input frames/s (%ld output frames)\n",
                    r.name.c_str(), level, r.total, r.seconds, fps, r.delivered);
        // r refers to the array element itself, so comparing addresses finds the first run, which
        // gets no leading comma. In the JSON, "n" is the window length and "frames" the number of
        // inputs.
        json += std::string(&r == runs ? "" : ", ") + "{\"name\": \"" + r.name +
                "\", \"sliding\": " + (r.sliding ? "true" : "false") +
                ", \"n\": " + std::to_string(r.frames) + ", \"frames\": " + std::to_string(r.total) +
                ", \"delivered\": " + std::to_string(r.delivered) +
                ", \"seconds\": " + std::to_string(r.seconds) + ", \"fps\": " + std::to_string(fps) + "}";
    }
    json += "]}\n";
    if (!o.json.empty())
    {
        std::ofstream out(o.json);
        out << json;
        if (!out)
            return 1;
    }
    return 0;
}
