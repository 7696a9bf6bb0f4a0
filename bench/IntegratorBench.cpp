// Frame integrator throughput: drives CFrameIntegrator on one thread, as the
// filter's streaming thread does, through sliding-window and batch runs, and
// reports input frames per second. The same frames can be written to a raw
// BGR24 file so that other programs can be timed on identical input.
//
//   integrator_bench --write-frames FILE [--count F] [--width W] [--height H]
//   integrator_bench [--frames FILE | --count F] [--width W] [--height H]
//                    [--total T] [--level scalar|sse2|avx2] [--json FILE]
//   integrator_bench --step-threads [--rounds R] [--threads N] [--count F] [--width W]
//                    [--height H] [--total T] [--json FILE]
//
// --step-threads sets side by side, in interleaved rounds, the effect on with
// the step on its threads, the effect on with the step on the streaming thread
// alone, the same with the new sum copied from the accumulator into the output
// instead of written straight into it, and the effect off (each output frame
// copied from its input).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>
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
    int rounds = 0;  // --step-threads: rounds of every configuration
    int threads = 0; // the threaded runs' limit (0: the filter's own choice)
};

bool ParseOptions(int argc, char **argv, Options &o)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--step-threads")
        {
            o.rounds = o.rounds ? o.rounds : 5;
            continue;
        }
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
        else if (arg == "--rounds")
            o.rounds = std::atoi(value);
        else if (arg == "--threads")
            o.threads = std::atoi(value);
        else
            return false;
    }
    return o.count > 0 && o.width > 0 && o.height > 0 && o.total > 0 && o.rounds >= 0 && o.threads >= 0;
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

// How one run sets the filter up: the effect on or off, and the step's threads
// (0: the filter's own choice).
struct RunSetup
{
    bool effect = true;
    size_t threads = 0;
    bool directOutput = true;
};

RunResult Integrate(const std::string &name, bool sliding, int n, const std::vector<uint8_t> &frames,
                    size_t frameSize, const Options &o, RunSetup setup = {})
{
    BenchHost host({o.width, o.height, 24}, frameSize);
    CFrameIntegrator integrator(host);
    host.m_pIntegrator = &integrator;
    StepThreading threading;
    threading.maxThreads = setup.threads;
    threading.directOutput = setup.directOutput;
    integrator.SetStepThreading(threading);
    _ADDATTRIBUTES a = DefaultAddAttributes();
    a.bEnable = setup.effect ? 1 : 0;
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
    host.m_State = IntegratorFilterState::Running;

    const size_t count = frames.size() / frameSize;
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < o.total; ++k)
    {
        BenchSample sample{frames.data() + frameSize * (static_cast<size_t>(k) % count)};
        integrator.Receive(&sample, sample.bytes, frameSize);
    }
    const auto stop = std::chrono::steady_clock::now();
    integrator.StopIntegration();
    if (host.m_nDropped != 0)
    {
        std::cerr << "integrator_bench: frames were dropped\n";
        std::exit(1);
    }
    return {name,    sliding,           n,
            o.total, host.m_nDelivered, std::chrono::duration<double>(stop - start).count()};
}

// The 1-minute load average (Linux), 0 where it cannot be read.
double LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    double load = 0.0;
    in >> load;
    return load;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// The threaded step against its baselines: every configuration once a round,
// in the same order, so that load on the machine falls on all of them alike.
std::string CompareStepThreads(const std::vector<uint8_t> &frames, size_t frameSize, const Options &o,
                               const char *level)
{
    struct Mode
    {
        const char *name;
        bool sliding;
        int n;
    };
    const Mode modes[] = {{"sliding_n10", true, 10}, {"sliding_n2", true, 2}, {"batch_n10", false, 10}};
    const RunSetup threaded{true, static_cast<size_t>(o.threads)};
    const RunSetup oneThread{true, 1};
    const RunSetup off{false, 0};
    const RunSetup copied{true, 1, false};
    const double load = LoadAverage();
    std::string json =
        "{\"level\": \"" + std::string(level) + "\", \"width\": " + std::to_string(o.width) +
        ", \"height\": " + std::to_string(o.height) + ", \"frames\": " + std::to_string(o.total) +
        ", \"rounds\": " + std::to_string(o.rounds) + ", \"load\": " + std::to_string(load) +
        ", \"cores\": " + std::to_string(std::thread::hardware_concurrency()) + ", \"runs\": [";
    for (const Mode &m : modes)
    {
        std::vector<double> fpsThreaded, fpsOne, fpsOff, fpsCopied;
        for (int r = 0; r < o.rounds; ++r)
        {
            fpsThreaded.push_back(o.total /
                                  Integrate(m.name, m.sliding, m.n, frames, frameSize, o, threaded).seconds);
            fpsOne.push_back(o.total /
                             Integrate(m.name, m.sliding, m.n, frames, frameSize, o, oneThread).seconds);
            fpsOff.push_back(o.total / Integrate(m.name, m.sliding, m.n, frames, frameSize, o, off).seconds);
            fpsCopied.push_back(o.total /
                                Integrate(m.name, m.sliding, m.n, frames, frameSize, o, copied).seconds);
        }
        const double t = Median(fpsThreaded), one = Median(fpsOne), none = Median(fpsOff),
                     copy = Median(fpsCopied);
        std::printf(
            "%-12s %dx%d %s: threaded %.1f, one thread %.1f, one thread copying %.1f, effect off %.1f "
            "frames/s; on/off %.2f threaded, %.2f one thread, %.2f copying; threaded/one thread %.2f\n",
            m.name, o.width, o.height, level, t, one, copy, none, t / none, one / none, copy / none, t / one);
        json += std::string(&m == modes ? "" : ", ") + "{\"name\": \"" + m.name +
                "\", \"fps_threaded\": " + std::to_string(t) +
                ", \"fps_one_thread\": " + std::to_string(one) +
                ", \"fps_one_thread_copying\": " + std::to_string(copy) +
                ", \"fps_effect_off\": " + std::to_string(none) + "}";
    }
    return json + "]}\n";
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
        std::ofstream out(o.writeFrames, std::ios::binary);
        out.write(reinterpret_cast<const char *>(frames.data()), static_cast<std::streamsize>(frames.size()));
        return out ? 0 : 1;
    }

    std::vector<uint8_t> frames;
    if (!o.frames.empty())
    {
        std::ifstream in(o.frames, std::ios::binary);
        frames.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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

    if (o.level == "scalar")
        SetCpuLevelLimit(CpuLevel::Scalar);
    else if (o.level == "sse2")
        SetCpuLevelLimit(CpuLevel::SSE2);
    const char *level = LevelName(SelectPixelKernels().level);

    if (o.rounds > 0)
    {
        const std::string json = CompareStepThreads(frames, frameSize, o, level);
        if (o.json.empty())
            return 0;
        std::ofstream out(o.json);
        out << json;
        return out ? 0 : 1;
    }

    const RunResult runs[] = {
        Integrate("sliding_n2", true, 2, frames, frameSize, o),
        Integrate("sliding_n10", true, 10, frames, frameSize, o),
        Integrate("batch_n10", false, 10, frames, frameSize, o),
    };

    std::string json = "{\"level\": \"" + std::string(level) + "\", \"width\": " + std::to_string(o.width) +
                       ", \"height\": " + std::to_string(o.height) + ", \"runs\": [";
    for (const RunResult &r : runs)
    {
        const double fps = r.total / r.seconds;
        std::printf("%-12s %s: %d frames in %.3f s, %.1f input frames/s (%ld output frames)\n",
                    r.name.c_str(), level, r.total, r.seconds, fps, r.delivered);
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
