// NUT between the tool and the real ffmpeg, both ways: streams ffmpeg writes
// (raw BGR24 and gray, with sound, with frames dropped and uneven times) read
// by the demuxer, against ffmpeg's raw output of the same source and
// ffprobe's packet times; and streams the muxer writes read back by ffmpeg
// and ffprobe with the same frames and times.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "FfmpegRun.h"
#include "NutDemuxer.h"
#include "NutFormat.h"
#include "NutMuxer.h"

namespace
{

using namespace qx::nut;
using qx::test::Ffmpeg;
using qx::test::Ffprobe;
using qx::test::ReadFileBytes;
using Bytes = std::vector<uint8_t>;

// Uses the installed ffmpeg and ffprobe as the reference for CDemuxer and CMuxer. One test has
// ffmpeg encode the same generated picture source into a NUT file and into raw frames, then walks
// the NUT bytes with the demuxer and holds each payload against the raw file. The other lets the
// muxer write known patterns into memory, saves them, and asks ffprobe for the times and ffmpeg
// for the pixels. CFileBytes is the byte end of both: Write appends to its buffer, Read moves a
// position through it.
class CFileBytes
    : public IByteSource
    , public IByteSink
{
  public:
    Bytes bytes;
    // Stays at or below bytes.size(), since Read advances it by no more than what is left; the
    // subtraction there relies on that.
    size_t at = 0;
    size_t chunk = 4093; // reads that end inside headers and frames

    bool Read(void *pData, size_t cb, size_t *pRead) override
    {
        // At the end of the bytes n is 0 and the call still returns true, so a caller learns of
        // the end from *pRead alone.
        const size_t n = std::min({cb, bytes.size() - at, chunk});
        std::copy(bytes.begin() + at, bytes.begin() + at + n, static_cast<uint8_t *>(pData));
        at += n;
        *pRead = n;
        return true;
    }
    bool Write(const void *pData, size_t cb) override
    {
        const auto *p = static_cast<const uint8_t *>(pData);
        bytes.insert(bytes.end(), p, p + cb);
        return true;
    }
};

// ffprobe's packets of one stream: "pts" per line.
std::vector<int64_t> ProbedPts(const std::string &path, const char *stream)
{
    std::istringstream in(
        Ffprobe(std::string("-select_streams ") + stream + " -show_entries packet=pts -of csv=p=0 " + path));
    std::vector<int64_t> pts;
    // Empty lines are passed over because stoll throws on text that holds no number.
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            pts.push_back(std::stoll(line));
    return pts;
}

// Gives the fraction as text, such as "1/1000", with the line end stripped so that it can be
// compared directly.
std::string ProbedTimeBase(const std::string &path, const char *stream)
{
    std::string tb = Ffprobe(std::string("-select_streams ") + stream +
                             " -show_entries stream=time_base -of csv=p=0 " + path);
    while (!tb.empty() && (tb.back() == '\n' || tb.back() == '\r'))
        tb.pop_back();
    return tb;
}

struct FfmpegCase
{
    const char *name;
    const char *pixFmt;
    int bytesPerPixel;
    const char *fourcc;
    const char *filters; // "" for none
    bool audio;
    // Also fixes how many video frames the case must deliver.
    std::vector<int64_t> times; // the frames' times in 100 ns units
};

TEST(NutFromFfmpeg, TheDemuxerReadsEveryFrameAndTime)
{
    QX_REQUIRE_FFMPEG();
    qx::test::CScratchFolder dir;
    const std::vector<int64_t> steady = {0, 400000, 800000, 1200000, 1600000, 2000000, 2400000, 2800000};
    // In the dropping case n = 1, 5 and 9 go, so frames 0, 2, 3, 4, 6, 7, 8 and 10 remain; at 40
    // ms each, frame 2 lies at 800000 and frame 10 at 4000000. In the uneven case frame 3 lies at
    // 3*3*10 = 90 ms, or 900000.
    const FfmpegCase cases[] = {
        {"bgr24", "bgr24", 3, "BGR\x18", "", false, steady},
        {"gray", "gray", 1, "Y800", "", false, steady},
        {"bgr24 with sound", "bgr24", 3, "BGR\x18", "", true, steady},
        // Every fourth frame dropped: the times keep the gaps.
        {"frames dropped",
         "gray",
         1,
         "Y800",
         "select='not(eq(mod(n\\,4)\\,1))'",
         true,
         {0, 800000, 1200000, 1600000, 2400000, 2800000, 3200000, 4000000}},
        // Times that grow unevenly: n*n*10 ms.
        {"uneven times",
         "bgr24",
         3,
         "BGR\x18",
         "settb=1/1000,setpts=N*N*10",
         false,
         {0, 100000, 400000, 900000, 1600000, 2500000, 3600000, 4900000}},
    };
    for (const FfmpegCase &c : cases)
    {
        SCOPED_TRACE(c.name);
        // Must agree with the size in the source string below. A BGR row is 37 * 3 = 111 bytes, no
        // multiple of 4, so padded rows would show up as a wrong payload size.
        const int w = 37, h = 21, frames = 8;
        const std::string source = "-f lavfi -i testsrc=size=37x21:rate=25";
        // Counts frames after the filter, so the dropping case still yields eight and has to read
        // its source further.
        const std::string length = " -frames:v " + std::to_string(frames);
        // Begins with a second input, so it has to stand before the output options. The tone has
        // no end of its own; -shortest stops it with the video.
        const std::string withSound =
            " -f lavfi -i sine=frequency=300:sample_rate=8000 -c:a pcm_s16le -shortest";
        // Passthrough keeps ffmpeg from duplicating or dropping frames to even out the rate, and
        // the millisecond time base holds the 40 ms steps exactly.
        const std::string video = std::string(*c.filters ? " -vf \"" + std::string(c.filters) + "\"" : "") +
                                  " -fps_mode passthrough -enc_time_base 1/1000 -pix_fmt " + c.pixFmt;
        const std::string nut = dir.Path("in.nut"), raw = dir.Path("in.raw"), pcm = dir.Path("in.pcm");
        ASSERT_TRUE(
            Ffmpeg(source + (c.audio ? withSound : "") + length + video + " -c:v rawvideo -f nut " + nut));
        ASSERT_TRUE(Ffmpeg(source + length + video + " -f rawvideo " + raw));
        if (c.audio)
        {
            // The raw run carries no sound, so the reference is what ffmpeg itself extracts from
            // the same NUT file.
            ASSERT_TRUE(Ffmpeg("-i " + nut + " -map 0:a -f s16le " + pcm));
        }

        CFileBytes stream;
        stream.bytes = ReadFileBytes(nut);
        CDemuxer demuxer(stream);
        std::string error;
        ASSERT_TRUE(demuxer.Open(&error)) << error;
        ASSERT_EQ(demuxer.Streams().size(), c.audio ? 2u : 1u);
        const StreamInfo &v = demuxer.Streams()[0];
        EXPECT_EQ(v.streamClass, kClassVideo);
        EXPECT_EQ(v.fourcc, c.fourcc);
        EXPECT_EQ(v.width, uint32_t(w));
        EXPECT_EQ(v.height, uint32_t(h));
        EXPECT_EQ(std::to_string(v.timeBaseNum) + "/" + std::to_string(v.timeBaseDen),
                  ProbedTimeBase(nut, "v:0"));
        if (c.audio)
        {
            EXPECT_EQ(demuxer.Streams()[1].streamClass, kClassAudio);
        }

        const Bytes expected = ReadFileBytes(raw);
        const size_t cb = size_t(w) * h * c.bytesPerPixel;
        // With the size exact, the offset k * cb below stays inside the raw file for every k under
        // the number of times.
        ASSERT_EQ(expected.size(), cb * c.times.size());
        const std::vector<int64_t> probed = ProbedPts(nut, "v:0");
        Bytes sound;
        size_t k = 0;
        // Each header is followed by reading its payload, the sound's too, because the packets of
        // both streams share one run of bytes.
        for (;;)
        {
            FrameHeader f;
            const ReadStatus status = demuxer.NextFrame(&f, &error);
            ASSERT_NE(status, ReadStatus::Error) << error;
            if (status == ReadStatus::End)
                break;
            Bytes payload(static_cast<size_t>(f.size));
            ASSERT_TRUE(demuxer.ReadPayload(payload.data(), &error)) << error;
            if (f.stream == 1)
            {
                sound.insert(sound.end(), payload.begin(), payload.end());
                continue;
            }
            ASSERT_LT(k, c.times.size());
            EXPECT_TRUE(f.key);
            EXPECT_EQ(f.pts, probed[k]) << "frame " << k;
            EXPECT_EQ(demuxer.ToReferenceTime(f.stream, f.pts), c.times[k]) << "frame " << k;
            // Has to stop the test on a mismatch: std::equal takes its length from the payload and
            // would otherwise run beyond the expected frame.
            ASSERT_EQ(payload.size(), cb) << "frame " << k;
            EXPECT_TRUE(std::equal(payload.begin(), payload.end(), expected.begin() + k * cb))
                << "frame " << k;
            // Counts video frames only, so sound packets in between do not shift the comparison.
            ++k;
        }
        EXPECT_EQ(k, c.times.size());
        if (c.audio)
        {
            EXPECT_EQ(sound, ReadFileBytes(pcm)) << "the sound, in order";
        }
    }
}

// The frame number moves every byte by 17, so swapped or repeated frames are noticed, and the i /
// 37 term keeps the pattern from repeating every 256 bytes. Byte 37 of frame 1 is 185 + 17 + 1 =
// 203.
Bytes Pattern(size_t cb, int k)
{
    Bytes f(cb);
    for (size_t i = 0; i < cb; ++i)
        f[i] = static_cast<uint8_t>(i * 5 + k * 17 + (i / 37));
    return f;
}

TEST(NutToFfmpeg, FfmpegReadsTheMuxersFramesAndTimes)
{
    QX_REQUIRE_FFMPEG();
    qx::test::CScratchFolder dir;
    struct Case
    {
        bool gray;
        const char *pixFmt;
        std::vector<int64_t> times; // as written
        int64_t shift;              // what the muxer adds to start at zero
    };
    // The first list has uneven steps, a jump to one hour and two equal times. The second starts
    // below zero, so 500 is added throughout: -500 becomes 0, 100 becomes 600 and 200 becomes 700.
    const Case cases[] = {
        {false, "bgr24", {0, 333667, 400000, 1400000, 36000000000ll, 36000000000ll, 36000400000ll}, 0},
        {true, "gray", {-500, 100, 200, 10000000}, 500},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.pixFmt);
        const uint32_t w = 37, h = 21;
        const size_t cb = size_t(w) * h * (c.gray ? 1 : 3);
        CFileBytes out;
        CMuxer muxer(out);
        ASSERT_TRUE(muxer.WriteHeaders({RawVideoFourcc(c.gray), w, h, 30000, 1001}));
        Bytes all;
        for (size_t k = 0; k < c.times.size(); ++k)
        {
            const Bytes f = Pattern(cb, static_cast<int>(k));
            ASSERT_TRUE(muxer.WriteFrame(c.times[k], f.data(), f.size()));
            all.insert(all.end(), f.begin(), f.end());
        }
        const std::string nut = dir.Path("out.nut"), raw = dir.Path("out.raw");
        ASSERT_TRUE(qx::test::WriteFileBytes(nut, out.bytes));

        const std::string info = Ffprobe("-show_entries stream=codec_name,pix_fmt,width,height,time_base "
                                         "-of default=nw=1 " +
                                         nut);
        EXPECT_NE(info.find("codec_name=rawvideo"), std::string::npos) << info;
        EXPECT_NE(info.find(std::string("pix_fmt=") + c.pixFmt), std::string::npos) << info;
        EXPECT_NE(info.find("width=37\nheight=21"), std::string::npos) << info;
        // One tick is 100 ns, the unit of the times written, so the packet times can be compared
        // without conversion or rounding.
        EXPECT_EQ(ProbedTimeBase(nut, "v:0"), "1/10000000");
        std::vector<int64_t> want;
        for (int64_t t : c.times)
            want.push_back(t + c.shift);
        EXPECT_EQ(ProbedPts(nut, "v:0"), want);

        // Without passthrough, a constant output rate could fill the hour's gap with copies or
        // drop one of the two frames that share a time.
        ASSERT_TRUE(
            Ffmpeg("-i " + nut + " -fps_mode passthrough -f rawvideo -pix_fmt " + c.pixFmt + " " + raw));
        EXPECT_TRUE(ReadFileBytes(raw) == all) << "the frames ffmpeg decodes differ from those written";
    }
}

} // namespace
