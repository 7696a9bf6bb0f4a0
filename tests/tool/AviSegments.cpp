// Writes AVI files that span several RIFF segments (a segment limit of a few
// frames), from frames of the built-in clip, and the frames as ffmpeg should
// decode them (top-down, no padding), for the test script to compare:
//
//   qxvadd_avi_segments DIR
//   -> DIR/rgb-topdown.avi, DIR/rgb-topdown.raw   RGB24 frames given top-down
//      DIR/gray.avi,        DIR/gray.raw          gray frames with their palette
//
// Each file is walked again here before the script reads it: its headers,
// its frame chunks in every segment, and both indexes (idx1 and the OpenDML
// super index with its ix00 chunks) pointing at those frames.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "AviFrameChunks.h"
#include "AviStructure.h"
#include "AviWriter.h"
#include "FileByteReader.h"
#include "RiffWalker.h"
#include "SyntheticScene.h"

namespace
{

constexpr int kFrames = 40;
constexpr uint32_t kSegmentLimit = 16 * 1024; // a few frames per segment

using qx::riff::Chunk;
using qx::riff::FourCC;
using qx::riff::U32;
using qx::riff::WalkStatus;

struct Written
{
    bool gray = false;
    int32_t width = 0, height = 0;            // as the file should declare them
    std::vector<std::vector<uint8_t>> frames; // bottom-up DIBs, as the file holds them
};

// The chunk body at a walker's chunk, or a reason.
bool BodyOf(qx::riff::IByteReader &file, const Chunk &c, std::vector<uint8_t> *pBody, std::string *pError)
{
    return qx::riff::ReadBody(file, c, 1u << 24, pBody, pError);
}

// The first chunk of an id (or list of a type) in [begin, end), not entered.
bool FindChunk(qx::riff::IByteReader &file, uint64_t begin, uint64_t end, uint32_t id, Chunk *pChunk)
{
    qx::riff::CRiffWalker walker(file, begin, end);
    std::string ignored;
    while (walker.Next(pChunk, &ignored) == WalkStatus::Chunk)
        if (pChunk->id == id || (pChunk->IsList() && pChunk->type == id))
            return true;
    return false;
}

// Empty when the file holds the frames as written, with indexes that find them.
std::string CheckStructure(const std::string &path, const Written &w)
{
    CFileByteReader file;
    if (!file.Open(std::wstring(path.begin(), path.end()), false))
        return "cannot open it again";
    qx::avi::Headers h;
    std::string error;
    if (!qx::avi::ReadHeaders(file, &h, &error))
        return "its headers: " + error;
    const qx::avi::Stream *v = h.FirstVideo();
    if (!v || !h.hasMovie)
        return "no video stream or no frame list";
    const qx::avi::VideoFormat &f = v->video;
    if (f.width != w.width || f.height != w.height || f.bitCount != (w.gray ? 8 : 24) || f.compression != 0 ||
        f.grayPalette != w.gray || v->header.rate != 25 || v->header.scale != 1 ||
        v->header.length != w.frames.size())
        return "its format or frame count is not what was written";

    // The frames in every segment, in order, and the segments' standard indexes.
    std::vector<uint64_t> data;
    std::vector<uint64_t> indexChunks;
    qx::avi::CFrameChunks chunks(file, h);
    Chunk c;
    WalkStatus status;
    std::vector<uint8_t> body;
    while ((status = chunks.Next(&c, &error)) == WalkStatus::Chunk)
    {
        if (c.id == FourCC('i', 'x', '0', '0'))
            indexChunks.push_back(c.offset);
        if (c.id != FourCC('0', '0', 'd', 'b'))
            continue;
        if (data.size() >= w.frames.size())
            return "more frames than were written";
        if (!BodyOf(file, c, &body, &error))
            return "frame " + std::to_string(data.size()) + ": " + error;
        if (body != w.frames[data.size()])
            return "frame " + std::to_string(data.size()) + " differs from what was written";
        data.push_back(c.Data());
    }
    if (status != WalkStatus::End || data.size() != w.frames.size() || chunks.ListCut())
        return "the frame lists end early: " + error;
    if (chunks.Segments() < 2 || indexChunks.size() != chunks.Segments())
        return "expected several segments, each with its index";

    // idx1: the first segment's frames, as offsets of their chunks from the 'movi' type.
    Chunk idx1;
    if (!FindChunk(file, 12, h.riffEnd, FourCC('i', 'd', 'x', '1'), &idx1) ||
        !BodyOf(file, idx1, &body, &error))
        return "no legacy index " + error;
    const uint64_t moviType = h.movie.offset + 8;
    const size_t legacy = body.size() / 16;
    if (legacy != h.main.totalFrames || legacy == 0 || legacy >= data.size())
        return "the legacy index does not count the first segment's frames";
    for (size_t j = 0; j < legacy; ++j)
        if (moviType + U32(&body[16 * j + 8]) + 8 != data[j] || U32(&body[16 * j + 12]) != w.frames[j].size())
            return "legacy index entry " + std::to_string(j) + " points elsewhere";

    // The super index in the stream's header list: one entry per segment's ix00.
    Chunk hdrl, strl, indx;
    if (!FindChunk(file, 12, h.riffEnd, FourCC('h', 'd', 'r', 'l'), &hdrl) ||
        !FindChunk(file, hdrl.Children(), hdrl.End(), FourCC('s', 't', 'r', 'l'), &strl) ||
        !FindChunk(file, strl.Children(), strl.End(), FourCC('i', 'n', 'd', 'x'), &indx) ||
        !BodyOf(file, indx, &body, &error))
        return "no super index " + error;
    const uint32_t entries = U32(&body[4]);
    if (entries != indexChunks.size() || body.size() < 24 + 16ull * entries)
        return "the super index does not count the segments";
    size_t frame = 0;
    std::vector<uint8_t> index;
    for (uint32_t i = 0; i < entries; ++i)
    {
        const uint8_t *e = &body[24 + 16 * i];
        const uint64_t at = U32(e) | uint64_t(U32(e + 4)) << 32;
        if (at != indexChunks[i])
            return "super index entry " + std::to_string(i) + " points elsewhere";
        Chunk ix;
        if (!FindChunk(file, at, file.Size(), FourCC('i', 'x', '0', '0'), &ix) || ix.offset != at ||
            !BodyOf(file, ix, &index, &error) || index.size() < 24)
            return "segment index " + std::to_string(i) + " cannot be read " + error;
        const uint32_t count = U32(&index[4]);
        const uint64_t base = U32(&index[12]) | uint64_t(U32(&index[16])) << 32;
        if (count != U32(e + 12) || index.size() < 24 + 8ull * count)
            return "segment index " + std::to_string(i) + " does not count its frames";
        for (uint32_t j = 0; j < count; ++j, ++frame)
            if (frame >= data.size() || base + U32(&index[24 + 8 * j]) != data[frame] ||
                U32(&index[28 + 8 * j]) != w.frames[frame].size())
                return "segment index " + std::to_string(i) + " entry " + std::to_string(j) +
                       " points elsewhere";
    }
    if (frame != data.size())
        return "the segment indexes do not cover every frame";
    return {};
}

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
    Written written;
    written.gray = gray;
    written.width = scene.Width();
    written.height = scene.Height(); // bottom-up in the file, whichever order it was given in
    for (int i = 0; ok && i < kFrames; ++i)
    {
        scene.RenderNoisy(static_cast<uint64_t>(i), dib.data());
        written.frames.push_back(dib);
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
    if (!ok)
        return false;
    const std::string problem = CheckStructure(avi, written);
    if (!problem.empty())
    {
        std::fprintf(stderr, "%s: %s\n", avi.c_str(), problem.c_str());
        return false;
    }
    return WriteRaw(dir + "\\" + name + ".raw", expected);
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
