// The RIFF/AVI walker on files built here byte by byte: the headers and
// frame chunks of good files (odd sizes, nested lists, 'rec ' lists, further
// segments), and damaged headers, each refused with a reason and never read
// past (every buffer is exactly as long as the file, for ASan).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "AviFrameChunks.h"
#include "AviStructure.h"
#include "RiffWalker.h"
#include "SmallAvi.h"

namespace
{

using namespace qx;
using namespace qx::test::small_avi;

struct Seen
{
    std::string id;
    uint64_t data;
    uint32_t size;
};

// Every chunk of the frame lists, and how the walk ended.
riff::WalkStatus ChunksOf(riff::IByteReader &bytes, const avi::Headers &h, std::vector<Seen> *pSeen,
                          std::string *pReason, uint32_t *pSegments = nullptr, bool *pCut = nullptr)
{
    avi::CFrameChunks chunks(bytes, h);
    riff::Chunk c;
    riff::WalkStatus s;
    while ((s = chunks.Next(&c, pReason)) == riff::WalkStatus::Chunk)
        pSeen->push_back({riff::FourCCText(c.id), c.Data(), c.size});
    if (pSegments)
        *pSegments = chunks.Segments();
    if (pCut)
        *pCut = chunks.ListCut();
    return s;
}

TEST(AviWalker, ReadsTheHeadersAndFrameChunksOfAGoodFile)
{
    const Bytes file = FileOf(GoodParts());
    riff::CMemoryReader bytes(file.data(), file.size());
    avi::Headers h;
    std::string reason;
    ASSERT_TRUE(avi::ReadHeaders(bytes, &h, &reason)) << reason;
    EXPECT_EQ(h.riffEnd, file.size());
    EXPECT_TRUE(h.main.present);
    EXPECT_EQ(h.main.totalFrames, 3u);
    EXPECT_EQ(h.main.streams, 2u);
    EXPECT_EQ(h.main.width, kWidth);
    ASSERT_EQ(h.streams.size(), 2u);
    EXPECT_EQ(h.streams[0].header.type, avi::kAudioStream);
    EXPECT_FALSE(h.streams[0].hasVideoFormat);
    const avi::Stream *v = h.FirstVideo();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->number, 1);
    EXPECT_EQ(v->header.rate, 25u);
    EXPECT_EQ(v->header.scale, 1u);
    EXPECT_EQ(v->header.length, 5u);
    EXPECT_EQ(v->header.suggestedBufferSize, kGrayFrame);
    EXPECT_EQ(v->video.width, int32_t(kWidth));
    EXPECT_EQ(v->video.height, int32_t(kHeight));
    EXPECT_EQ(v->video.bitCount, 8);
    EXPECT_TRUE(v->video.grayPalette);
    EXPECT_TRUE(v->video.Gray());
    EXPECT_FALSE(v->video.PackedGray());
    ASSERT_TRUE(h.hasMovie);

    std::vector<Seen> seen;
    ASSERT_EQ(ChunksOf(bytes, h, &seen, &reason), riff::WalkStatus::End) << reason;
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].id, "01wb");
    EXPECT_EQ(seen[0].size, 5u);
    for (int k = 0; k < 3; ++k)
    {
        const Seen &s = seen[1 + k];
        EXPECT_EQ(s.id, "01db");
        ASSERT_EQ(s.size, kGrayFrame);
        EXPECT_EQ(Bytes(file.begin() + s.data, file.begin() + s.data + s.size), Frame(k)) << "frame " << k;
    }
    // The odd audio chunk's pad byte is skipped: the first frame follows it at an even offset.
    EXPECT_EQ(seen[1].data, seen[0].data + 6 + 8);
}

TEST(AviWalker, FollowsRecordListsAndFurtherSegments)
{
    Parts p = GoodParts();
    p.movie = {ListOf("LIST", "rec ", {Tagged("01db", Frame(0)), Tagged("01wb", Bytes(3, 1))}),
               Tagged("01db", Frame(1))};
    Bytes file = FileOf(p);
    const Bytes second = ListOf(
        "RIFF", "AVIX", {ListOf("LIST", "movi", {Tagged("01db", Frame(2)), Tagged("ix01", Bytes(8, 0))})});
    const Bytes third = ListOf("RIFF", "AVIX", {ListOf("LIST", "movi", {Tagged("01db", Frame(3))})});
    file.insert(file.end(), second.begin(), second.end());
    file.insert(file.end(), third.begin(), third.end());

    struct Case
    {
        const char *name;
        size_t cut; // bytes cut off the end
        std::vector<std::string> ids;
        uint32_t segments;
        bool listCut;
    };
    const Case cases[] = {
        {"whole", 0, {"01db", "01wb", "01db", "01db", "ix01", "01db"}, 3, false},
        // The last frame's chunk is there in part: the walk ends in a list that runs past the file.
        {"last frame cut", 4, {"01db", "01wb", "01db", "01db", "ix01", "01db"}, 3, true},
        // The third segment's movi list is cut before its type: the file ends with the second.
        {"third segment cut", third.size() - 10, {"01db", "01wb", "01db", "01db", "ix01"}, 2, false},
    };
    for (const Case &c : cases)
    {
        const Bytes cutFile(file.begin(), file.end() - c.cut);
        riff::CMemoryReader bytes(cutFile.data(), cutFile.size());
        avi::Headers h;
        std::string reason;
        ASSERT_TRUE(avi::ReadHeaders(bytes, &h, &reason)) << c.name << ": " << reason;
        std::vector<Seen> seen;
        uint32_t segments = 0;
        bool listCut = false;
        EXPECT_EQ(ChunksOf(bytes, h, &seen, &reason, &segments, &listCut), riff::WalkStatus::End) << c.name;
        std::vector<std::string> ids;
        for (const Seen &s : seen)
            ids.push_back(s.id);
        EXPECT_EQ(ids, c.ids) << c.name;
        EXPECT_EQ(segments, c.segments) << c.name;
        EXPECT_EQ(listCut, c.listCut) << c.name;
        // Frames in the order written, each at its data.
        int k = 0;
        for (const Seen &s : seen)
        {
            if (s.id == "01db" && s.data + s.size <= cutFile.size())
            {
                EXPECT_EQ(Bytes(cutFile.begin() + s.data, cutFile.begin() + s.data + s.size), Frame(k++))
                    << c.name;
            }
        }
    }
}

TEST(AviWalker, DamagedHeadersAreRefusedWithAReason)
{
    const Bytes good = FileOf(GoodParts());
    const size_t hdrl = Find(good, "hdrl") - 8, strl = Find(good, "strl") - 8, strh = Find(good, "strh");

    struct Case
    {
        const char *name;
        std::function<void(Bytes &)> damage;
        const char *reason; // a part of the reason given
    };
    std::vector<Case> cases = {
        {"empty", [](Bytes &f) { f.clear(); }, "not an AVI file"},
        {"cut inside the RIFF header", [](Bytes &f) { f.resize(10); }, "cut short before its type"},
        {"not RIFF", [](Bytes &f) { f[3] = 'X'; }, "not an AVI file"},
        {"a RIFF of another form", [](Bytes &f) { memcpy(&f[8], "WAVE", 4); }, "not an AVI file"},
        {"cut before the header list", [hdrl](Bytes &f) { f.resize(hdrl); }, "no header list"},
        {"cut inside the header list", [hdrl](Bytes &f) { f.resize(hdrl + 40); }, "runs past the end"},
        {"header list past the end", [hdrl](Bytes &f) { SetSize(f, hdrl, 0xFFFFFFF0u); },
         "runs past the end"},
        {"stream list past the header list", [strl](Bytes &f) { SetSize(f, strl, 0x10000); },
         "runs past its end"},
        {"stream header past the stream list", [strh](Bytes &f) { SetSize(f, strh, 200); },
         "runs past its end"},
        {"stream list of 2 bytes", [strl](Bytes &f) { SetSize(f, strl, 2); }, "cannot hold its list type"},
    };
    for (uint32_t size = 0; size < 4; ++size)
    {
        // The size that once made a reader ask for a 4 GiB buffer.
        static const char *names[] = {"header list of 0 bytes", "header list of 1 byte",
                                      "header list of 2 bytes", "header list of 3 bytes"};
        cases.push_back(
            {names[size], [hdrl, size](Bytes &f) { SetSize(f, hdrl, size); }, "cannot hold its list type"});
    }
    cases.push_back({"RIFF of 3 bytes", [](Bytes &f) { SetSize(f, 0, 3); }, "cannot hold its list type"});

    for (const Case &c : cases)
    {
        Bytes file = good;
        c.damage(file);
        const Bytes exact(file); // no spare capacity past the end
        riff::CMemoryReader bytes(exact.data(), exact.size());
        avi::Headers h;
        std::string reason;
        EXPECT_FALSE(avi::ReadHeaders(bytes, &h, &reason)) << c.name;
        EXPECT_NE(reason.find(c.reason), std::string::npos) << c.name << ": " << reason;
    }

    // Formats that open, but whose fields say nothing that would lead a reader past them.
    struct FormatCase
    {
        const char *name;
        std::function<void(Bytes &)> damage; // of the video stream's strf body
        bool hasVideo, grayPalette;
    };
    const FormatCase formats[] = {
        {"palette as written", [](Bytes &) {}, true, true},
        {"format shorter than a bitmap header", [](Bytes &f) { f.resize(36); }, false, false},
        {"palette cut short", [](Bytes &f) { f.resize(40 + 4 * 255); }, true, false},
        {"more colours than a palette holds", [](Bytes &f) { f[32 + 3] = 0x40; }, true, false},
        {"header size past the format", [](Bytes &f) { memset(f.data(), 0xFF, 4); }, true, false},
        {"a colour off the ramp", [](Bytes &f) { f[40 + 4 * 77] = 78; }, true, false},
    };
    for (const FormatCase &c : formats)
    {
        Parts p = GoodParts();
        Bytes format = GrayFormat();
        c.damage(format);
        p.hdrl = ListOf("LIST", "hdrl", {StreamList("vids", 25, format)});
        const Bytes file = FileOf(p);
        riff::CMemoryReader bytes(file.data(), file.size());
        avi::Headers h;
        std::string reason;
        ASSERT_TRUE(avi::ReadHeaders(bytes, &h, &reason)) << c.name << ": " << reason;
        const avi::Stream *v = h.FirstVideo();
        EXPECT_EQ(v != nullptr, c.hasVideo) << c.name;
        if (v)
        {
            EXPECT_EQ(v->video.grayPalette, c.grayPalette) << c.name;
        }
    }
}

TEST(AviWalker, EveryTruncationIsRefusedOrEndsTheFramesInTime)
{
    const Bytes good = FileOf(GoodParts());
    const size_t movie = Find(good, "movi") - 8;
    for (size_t n = 0; n < good.size(); ++n)
    {
        const Bytes cut(good.begin(), good.begin() + n);
        riff::CMemoryReader bytes(cut.data(), cut.size());
        avi::Headers h;
        std::string reason;
        const bool opened = avi::ReadHeaders(bytes, &h, &reason);
        // Without the whole header list there is nothing to read; with it, the
        // headers open whatever became of the frames.
        EXPECT_EQ(opened, n >= movie) << "cut at " << n << ": " << reason;
        if (!opened)
        {
            EXPECT_FALSE(reason.empty()) << "cut at " << n;
            continue;
        }
        std::vector<Seen> seen;
        ChunksOf(bytes, h, &seen, &reason);
        for (const Seen &s : seen)
        {
            EXPECT_LE(s.data, n) << "cut at " << n;
        }
    }
}

TEST(AviWalker, DamagedFrameListsAreReportedNotFollowed)
{
    Parts p = GoodParts();
    p.movie.push_back(Tagged("LIST", Bytes(2, 0))); // a list too short for its type
    const Bytes file = FileOf(p);
    riff::CMemoryReader bytes(file.data(), file.size());
    avi::Headers h;
    std::string reason;
    ASSERT_TRUE(avi::ReadHeaders(bytes, &h, &reason)) << reason;
    std::vector<Seen> seen;
    EXPECT_EQ(ChunksOf(bytes, h, &seen, &reason), riff::WalkStatus::Damaged);
    EXPECT_EQ(seen.size(), 4u);
    EXPECT_NE(reason.find("cannot hold its list type"), std::string::npos) << reason;

    // A frame chunk whose size runs past its list: reported with the bytes there are.
    Bytes longer = FileOf(GoodParts());
    SetSize(longer, Find(longer, "01db", Find(longer, "01db", Find(longer, "01db") + 4) + 4), 0x7FFFFFFF);
    riff::CMemoryReader longBytes(longer.data(), longer.size());
    ASSERT_TRUE(avi::ReadHeaders(longBytes, &h, &reason)) << reason;
    avi::CFrameChunks chunks(longBytes, h);
    riff::Chunk c;
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(chunks.Next(&c, &reason), riff::WalkStatus::Chunk);
    EXPECT_TRUE(c.overruns);
    EXPECT_EQ(c.available, h.movie.End() - c.Data());
    EXPECT_EQ(chunks.Next(&c, &reason), riff::WalkStatus::End);
}

// What follows the movi list in its segment: an index, padding or a list
// belong there; a frame chunk or bytes of no chunk mean the list's size is
// damaged and frames may lie there unread, which the walk must tell.
TEST(AviWalker, DataAfterTheFrameListIsTold)
{
    const Bytes index = Tagged("idx1", Bytes(16, 0));
    struct Case
    {
        const char *name;
        std::vector<Bytes> tail;
        bool told;
    } cases[] = {
        {"nothing", {}, false},
        {"an index and padding", {index, Tagged("JUNK", Bytes(7, 0))}, false},
        {"an INFO list and a standard index",
         {ListOf("LIST", "INFO", {}), Tagged("ix01", Bytes(8, 0))},
         false},
        {"a frame chunk", {Tagged("01db", Frame(3))}, true},
        {"an index, then a frame chunk", {index, Tagged("01db", Frame(3))}, true},
        {"bytes of no chunk", {Bytes(21, 0x80)}, true},
    };
    // After the file's last segment: zeros are padding, anything else is told.
    const struct
    {
        const char *name;
        Bytes trailer;
        bool told;
    } trailers[] = {
        {"zeros after the segment", Bytes(64, 0), false},
        {"a frame chunk after the segment", Tagged("01db", Frame(3)), true},
    };
    for (const auto &t : trailers)
    {
        SCOPED_TRACE(t.name);
        Bytes file = FileOf(GoodParts());
        file.insert(file.end(), t.trailer.begin(), t.trailer.end());
        riff::CMemoryReader bytes(file.data(), file.size());
        avi::Headers h;
        std::string reason;
        ASSERT_TRUE(avi::ReadHeaders(bytes, &h, &reason)) << reason;
        avi::CFrameChunks chunks(bytes, h);
        riff::Chunk chunk;
        while (chunks.Next(&chunk, &reason) == riff::WalkStatus::Chunk)
        {
        }
        EXPECT_EQ(chunks.DataAfterList(), t.told);
    }
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        Parts p = GoodParts();
        for (const Bytes &b : c.tail)
            p.tail.insert(p.tail.end(), b.begin(), b.end());
        const Bytes file = FileOf(p);
        riff::CMemoryReader bytes(file.data(), file.size());
        avi::Headers h;
        std::string reason;
        ASSERT_TRUE(avi::ReadHeaders(bytes, &h, &reason)) << reason;
        avi::CFrameChunks chunks(bytes, h);
        riff::Chunk chunk;
        size_t count = 0;
        while (chunks.Next(&chunk, &reason) == riff::WalkStatus::Chunk)
            ++count;
        EXPECT_EQ(count, 4u) << "only the list's own chunks are walked";
        EXPECT_EQ(chunks.DataAfterList(), c.told);
    }
}

TEST(AviWalker, AHeaderListLargerThanAnyWriterMakesIsRefused)
{
    Parts p = GoodParts();
    p.hdrl = ListOf("LIST", "hdrl", {Tagged("JUNK", Bytes(avi::kMaxHeaderListBytes, 0))});
    const Bytes file = FileOf(p);
    riff::CMemoryReader bytes(file.data(), file.size());
    avi::Headers h;
    std::string reason;
    EXPECT_FALSE(avi::ReadHeaders(bytes, &h, &reason));
    EXPECT_NE(reason.find("too large"), std::string::npos) << reason;
}

} // namespace
