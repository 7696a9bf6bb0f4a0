// Writes AVI files that span several RIFF segments (a segment limit of a few
// frames), from frames of the built-in clip, and the frames as ffmpeg should
// decode them (top-down, no padding), for the test script to compare:
//
//   qxvadd_avi_segments DIR
//   -> DIR/rgb-topdown.avi, DIR/rgb-topdown.raw   RGB24 frames given top-down
//      DIR/gray.avi,        DIR/gray.raw          gray frames with their palette
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "AviWriter.h"
#include "SyntheticScene.h"

namespace
{

constexpr int kFrames = 40;
constexpr uint32_t kSegmentLimit = 16 * 1024; // a few frames per segment

bool WriteRaw(const std::string &path, const std::vector<uint8_t> &bytes)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// One file: frames of a 46x30 clip (rows padded), top-down or bottom-up.
bool WriteClip(const std::string &dir, const char *name, bool gray, bool topDown)
{
    const qx::tool::CSyntheticScene scene(46, 30, gray, 150, 7);
    VideoGeometry g;
    g.width = scene.Width();
    g.height = topDown ? -scene.Height() : scene.Height();
    g.bitCount = scene.BitCount();
    g.stride = scene.Stride();
    g.frameSize = scene.FrameSize();
    for (int i = 0; i < 256; ++i)
        g.palette[i] = {static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0};

    const std::string avi = dir + "\\" + name + ".avi";
    HANDLE h = CreateFileA(avi.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    CAviWriter writer(h, kSegmentLimit);
    bool ok = SUCCEEDED(writer.Begin(g, 25, 1));
    std::vector<uint8_t> expected, dib(scene.FrameSize()), frame(scene.FrameSize());
    for (int i = 0; ok && i < kFrames; ++i)
    {
        scene.RenderNoisy(static_cast<uint64_t>(i), dib.data());
        const int32_t rows = scene.Height();
        for (int32_t y = 0; y < rows; ++y)
        {
            // The scene is bottom-up; row y from the top is DIB row rows-1-y.
            const uint8_t *pRow = &dib[static_cast<size_t>(rows - 1 - y) * g.stride];
            expected.insert(expected.end(), pRow, pRow + g.RowBytes());
            if (topDown)
                memcpy(&frame[static_cast<size_t>(y) * g.stride], pRow, g.stride);
        }
        ok = SUCCEEDED(writer.WriteFrame(topDown ? frame.data() : dib.data()));
    }
    ok = ok && SUCCEEDED(writer.Finish());
    CloseHandle(h);
    return ok && WriteRaw(dir + "\\" + name + ".raw", expected);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: qxvadd_avi_segments DIR\n");
        return 2;
    }
    if (!WriteClip(argv[1], "rgb-topdown", false, true) || !WriteClip(argv[1], "gray", true, false))
    {
        std::fprintf(stderr, "writing the files failed\n");
        return 1;
    }
    return 0;
}
