// The built-in clip's renderer on one thread: frames per second of the fast
// renderer beside the reference one, for the noisy frame the source sends,
// the clean frame alone and the quality measure against the clean frame; and
// the tool's PNG encoder on that noisy frame, as a snapshot of it costs.
//
//   scene_bench [--size WxH] [--gray] [--frames N] [--json FILE]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "PngEncoder.h"
#include "SyntheticScene.h"
#include "SyntheticSceneReference.h"

namespace
{

template <class Render> double FramesPerSecond(int frames, Render render)
{
    render(0); // first touch of the buffers
    const auto start = std::chrono::steady_clock::now();
    for (int i = 1; i <= frames; ++i)
        render(static_cast<uint64_t>(i));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return frames / seconds;
}

} // namespace

int main(int argc, char **argv)
{
    int width = 1920, height = 1080, frames = 30;
    bool gray = false;
    const char *json = nullptr;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--size" && i + 1 < argc && std::sscanf(argv[i + 1], "%dx%d", &width, &height) == 2)
            ++i;
        else if (a == "--frames" && i + 1 < argc)
            frames = std::atoi(argv[++i]);
        else if (a == "--gray")
            gray = true;
        else if (a == "--json" && i + 1 < argc)
            json = argv[++i];
        else
        {
            std::fprintf(stderr, "usage: scene_bench [--size WxH] [--gray] [--frames N] [--json FILE]\n");
            return 2;
        }
    }
    const qx::tool::CSyntheticScene fast(width, height, gray, 200, 1);
    const qx::tool::CSyntheticSceneReference reference(width, height, gray, 200, 1);
    std::vector<uint8_t> frame(fast.FrameSize());
    uint64_t sink = 0;
    const int referenceFrames = frames / 10 > 0 ? frames / 10 : 1;
    const double noisy =
        FramesPerSecond(frames, [&](uint64_t i) { sink += fast.RenderNoisy(i, frame.data()); });
    const double clean = FramesPerSecond(frames, [&](uint64_t i) { fast.RenderClean(i, frame.data()); });
    const double measure =
        FramesPerSecond(frames, [&](uint64_t i) { sink += fast.SquaredErrorToClean(i, frame.data()); });
    const double referenceNoisy =
        FramesPerSecond(referenceFrames, [&](uint64_t i) { reference.RenderNoisy(i, frame.data()); });
    fast.RenderNoisy(1, frame.data());
    qx::tool::CPngEncoder encoder;
    std::vector<uint8_t> png;
    qx::tool::PngImage image;
    image.width = static_cast<uint32_t>(width);
    image.height = static_cast<uint32_t>(height);
    image.gray = gray;
    image.bgr = true;
    image.pTop = frame.data();
    image.stride = static_cast<ptrdiff_t>(fast.Stride()); // the row order does not change the cost
    const int pngFrames = frames / 3 > 0 ? frames / 3 : 1;
    const double pngPerSecond = FramesPerSecond(pngFrames, [&](uint64_t) { encoder.Encode(image, &png); });
    std::printf("%dx%d %s, one thread: noisy frame %.0f frames/s (reference %.1f, %.0fx), clean frame %.0f, "
                "squared error to clean %.0f, PNG of the noisy frame %.1f per second (%.1f ms, %zu bytes)\n",
                width, height, gray ? "gray8" : "RGB24", noisy, referenceNoisy, noisy / referenceNoisy, clean,
                measure, pngPerSecond, 1e3 / pngPerSecond, png.size());
    if (json)
    {
        FILE *f = std::fopen(json, "w");
        if (!f)
            return 1;
        std::fprintf(
            f,
            "{\"width\": %d, \"height\": %d, \"gray\": %s, \"noisy_fps\": %.2f, \"reference_noisy_fps\": "
            "%.3f, \"clean_fps\": %.2f, \"measure_fps\": %.2f, \"png_per_second\": %.3f, \"png_bytes\": "
            "%zu}\n",
            width, height, gray ? "true" : "false", noisy, referenceNoisy, clean, measure, pngPerSecond,
            png.size());
        std::fclose(f);
    }
    return sink == 42 ? 3 : 0; // keeps the work from being optimised away
}
