// AVI files written by the real ffmpeg, read by the walker: the format
// fields it finds and, at the offsets and sizes of the frame chunks it
// finds, the frames ffmpeg writes as raw video from the same source.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AviFrameChunks.h"
#include "AviStructure.h"
#include "FfmpegRun.h"
#include "RiffWalker.h"

namespace
{

using namespace qx;
using test::Ffmpeg;
using test::ReadFileBytes;
using Bytes = std::vector<uint8_t>;

constexpr int kFrames = 6;

struct Case
{
    const char *name;
    int width, height;
    const char *pixFmt;   // in the AVI, and of the raw frames
    bool audio;           // a sound stream interleaved with the frames
    int bytesPerPixel;    // of the frames in the AVI
    size_t rawTrailer;    // bytes after each raw frame (pal8: its palette)
    uint32_t compression; // expected biCompression
    int32_t height32;     // expected biHeight: negative for top-down rows
    bool padded;          // rows padded to 4 bytes in the AVI
    bool gray;            // as the walker should judge it
};

const Case kCases[] = {
    {"bgr24, odd width", 33, 17, "bgr24", false, 3, 0, 0, -17, true, false},
    {"bgr24 with sound", 40, 24, "bgr24", true, 3, 0, 0, -24, true, false},
    {"gray, odd width", 33, 17, "gray", false, 1, 0, riff::FourCC('Y', '8', '0', '0'), 17, false, true},
    {"gray with sound", 31, 9, "gray", true, 1, 0, riff::FourCC('Y', '8', '0', '0'), 9, false, true},
    // ffmpeg's palette is no gray ramp: a palette image, not gray.
    {"pal8", 33, 17, "pal8", false, 1, 1024, 0, -17, true, false},
};

TEST(AviFromFfmpeg, TheWalkerFindsItsFormatAndEveryFrame)
{
    QX_REQUIRE_FFMPEG();
    test::CScratchFolder dir;
    for (const Case &c : kCases)
    {
        SCOPED_TRACE(c.name);
        const std::string source = "-f lavfi -i testsrc=size=" + std::to_string(c.width) + "x" +
                                   std::to_string(c.height) + ":rate=25";
        const std::string length = " -frames:v " + std::to_string(kFrames);
        const std::string withSound =
            " -f lavfi -i sine=frequency=300:sample_rate=8000 -c:a pcm_s16le -shortest";
        const std::string avi = dir.Path("in.avi"), raw = dir.Path("in.raw"), pcm = dir.Path("in.pcm");
        ASSERT_TRUE(Ffmpeg(source + (c.audio ? withSound : "") + length + " -c:v rawvideo -pix_fmt " +
                           c.pixFmt + " " + avi));
        ASSERT_TRUE(Ffmpeg(source + length + " -f rawvideo -pix_fmt " + std::string(c.pixFmt) + " " + raw));
        if (c.audio)
        {
            ASSERT_TRUE(Ffmpeg("-i " + avi + " -map 0:a -f s16le " + pcm));
        }

        const Bytes file = ReadFileBytes(avi), frames = ReadFileBytes(raw);
        riff::CMemoryReader bytes(file.data(), file.size());
        avi::Headers h;
        std::string reason;
        ASSERT_TRUE(avi::ReadHeaders(bytes, &h, &reason)) << reason;
        EXPECT_EQ(h.riffEnd, file.size());
        EXPECT_EQ(h.main.width, uint32_t(c.width));
        EXPECT_EQ(h.main.height, uint32_t(c.height));
        EXPECT_EQ(h.main.totalFrames, uint32_t(kFrames));
        ASSERT_EQ(h.streams.size(), c.audio ? 2u : 1u);
        const avi::Stream *v = h.FirstVideo();
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->number, 0);
        EXPECT_EQ(uint64_t(v->header.rate), 25ull * v->header.scale);
        EXPECT_EQ(v->header.length, uint32_t(kFrames));
        EXPECT_EQ(v->video.width, c.width);
        EXPECT_EQ(v->video.height, c.height32);
        EXPECT_EQ(v->video.bitCount, 8 * c.bytesPerPixel);
        EXPECT_EQ(v->video.compression, c.compression);
        EXPECT_EQ(v->video.Gray(), c.gray);
        if (c.audio)
        {
            EXPECT_EQ(h.streams[1].header.type, avi::kAudioStream);
        }

        const size_t row = static_cast<size_t>(c.width) * c.bytesPerPixel;
        const size_t stride = c.padded ? (row + 3) & ~size_t(3) : row;
        const size_t rawFrame = row * c.height + c.rawTrailer;
        ASSERT_EQ(frames.size(), rawFrame * kFrames);
        Bytes sound;
        int k = 0;
        avi::CFrameChunks chunks(bytes, h);
        riff::Chunk chunk;
        riff::WalkStatus status;
        while ((status = chunks.Next(&chunk, &reason)) == riff::WalkStatus::Chunk)
        {
            EXPECT_FALSE(chunk.overruns) << riff::FourCCText(chunk.id);
            if (avi::StreamOfChunk(chunk.id) == 1)
                sound.insert(sound.end(), file.begin() + chunk.Data(),
                             file.begin() + chunk.Data() + chunk.size);
            if (avi::StreamOfChunk(chunk.id) != v->number || !avi::IsVideoChunk(chunk.id))
                continue;
            ASSERT_LT(k, kFrames);
            ASSERT_EQ(chunk.size, stride * c.height) << "frame " << k;
            // Top-down rows as in the raw frames (a negative height, or a FOURCC).
            for (int y = 0; y < c.height; ++y)
            {
                const uint8_t *got = &file[chunk.Data() + y * stride];
                const uint8_t *want = &frames[k * rawFrame + y * row];
                ASSERT_TRUE(std::equal(got, got + row, want)) << "frame " << k << " row " << y;
            }
            ++k;
        }
        EXPECT_EQ(status, riff::WalkStatus::End) << reason;
        EXPECT_EQ(k, kFrames);
        EXPECT_EQ(chunks.Segments(), 1u);
        if (c.audio)
        {
            EXPECT_FALSE(sound.empty());
            EXPECT_EQ(sound, ReadFileBytes(pcm)) << "the sound chunks, in order";
        }
    }
}

} // namespace
