// The NUT stream the tool reads from ffmpeg and writes for it: what the
// muxer writes, the demuxer reads back, with every time and byte; damaged
// streams are refused with a reason, never read past.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "NutDemuxer.h"
#include "NutFormat.h"
#include "NutMuxer.h"

namespace
{

using namespace qx::nut;

// Tests the format helpers on fixed values, then sends streams from CMuxer to CDemuxer through
// memory. CMemory is both ends: the muxer appends to its bytes, and the demuxer reads them from
// its position in pieces no larger than its chunk size. Reading follows a fixed order: Open, then
// for each frame NextFrame and either ReadPayload or SkipPayload. The last test damages copies of
// one good stream and expects each to fail with a message, either at Open or while frames are
// read.
class CMemory
    : public IByteSink
    , public IByteSource
{
  public:
    std::vector<uint8_t> bytes;
    size_t at = 0;
    size_t chunk = 1 << 30; // largest read handed out at once

    bool Write(const void *pData, size_t cb) override
    {
        const auto *p = static_cast<const uint8_t *>(pData);
        bytes.insert(bytes.end(), p, p + cb);
        return true;
    }
    bool Read(void *pData, size_t cb, size_t *pRead) override
    {
        // The smallest of the request, the rest and the chunk size. Once the rest is used up it is
        // 0, which is reported as a successful read of nothing.
        const size_t n = std::min({cb, bytes.size() - at, chunk});
        if (n) // an empty stream has no data() to copy from
            memcpy(pData, bytes.data() + at, n);
        at += n;
        *pRead = n;
        return true;
    }
};

// Bytes wrap modulo 256, and the frame number shifts all of them by 13, so frames of the same size
// differ from one to the next.
std::vector<uint8_t> Frame(size_t cb, int k)
{
    std::vector<uint8_t> f(cb);
    for (size_t i = 0; i < cb; ++i)
        f[i] = static_cast<uint8_t>(i * 7 + k * 13);
    return f;
}

TEST(NutFormat, ChecksumsAreTheFormatsCrc)
{
    const char *text = "123456789";
    // Generator 0x104C11DB7, most significant bit first, from zero, not inverted.
    EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t *>(text), 9), 0x89A1897Fu);
    // With no bytes the null pointer must not be followed, and the start value of zero comes back
    // unchanged.
    EXPECT_EQ(Crc32(nullptr, 0), 0u);
}

TEST(NutFormat, NumbersRoundTrip)
{
    // The values sit where the length changes at 7 bits a byte: 127 fits in one byte, 128 needs
    // two, 16384 three, and the largest value ten.
    for (uint64_t v : {0ull, 1ull, 127ull, 128ull, 16383ull, 16384ull, 1ull << 35, ~0ull >> 1, ~0ull})
    {
        std::vector<uint8_t> out;
        PutV(out, v);
        uint64_t back = 0;
        // Undoes the encoding by hand, highest group first: 128 is written as 0x81 0x00 and read
        // back as (1 << 7) | 0.
        for (uint8_t b : out)
            back = (back << 7) | (b & 0x7F);
        EXPECT_EQ(back, v);
        // A clear top bit marks the last byte of a number; without it a reader would go on into
        // the next field.
        EXPECT_EQ(out.back() & 0x80, 0);
    }
    const struct
    {
        uint64_t value, num;
        uint32_t den;
        uint64_t expected;
    } cases[] = {
        {1, 10000000, 64000, 156},                                  // 156.25
        {3, 10000000, 64000, 469},                                  // 468.75
        {64, 10000000, 64000, 10000},                               // 1 ms exactly
        {1001, 10000000, 30000, 333667},                            // 333666.67
        {1ull << 40, 10010000000ull, 30000, 366870379801258667ull}, // a 96-bit product
        {0, 5, 7, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MulDivRound(c.value, c.num, c.den), c.expected)
            << c.value << " * " << c.num << " / " << c.den;
    // A quotient too large for 64 bits and a division by zero both give the largest value instead
    // of wrapping or trapping.
    EXPECT_EQ(MulDivRound(~0ull, ~0ull, 1), UINT64_MAX);
    EXPECT_EQ(MulDivRound(1, 1, 0), UINT64_MAX);
}

TEST(Nut, WhatTheMuxerWritesComesBackFrameForFrame)
{
    for (bool gray : {false, true})
    {
        CMemory stream;
        CMuxer muxer(stream);
        VideoStreamFormat format;
        format.fourcc = RawVideoFourcc(gray);
        format.width = 37;
        format.height = 21;
        format.rateNum = 30000;
        format.rateDen = 1001;
        ASSERT_TRUE(muxer.WriteHeaders(format));
        const size_t cb = 37 * 21 * (gray ? 1 : 3);
        // Variable steps, a jump of an hour, equal times.
        const int64_t times[] = {0, 333667, 400000, 1400000, 36000000000ll, 36000000000ll, 36000400000ll};
        // The temporary frame lives until the end of the statement, so its pointer is good for the
        // length of the WriteFrame call.
        for (int k = 0; k < 7; ++k)
            ASSERT_TRUE(muxer.WriteFrame(times[k], Frame(cb, k).data(), cb));

        // The same bytes are read three times. At a chunk of 1 every read yields a single byte, so
        // the demuxer has to assemble each field and payload from short reads.
        for (size_t chunk : {size_t(1) << 30, size_t(1000), size_t(1)})
        {
            // The previous pass left the position at the end; without the rewind the next Open
            // would find no bytes.
            stream.at = 0;
            stream.chunk = chunk;
            CDemuxer demuxer(stream);
            std::string error;
            ASSERT_TRUE(demuxer.Open(&error)) << error;
            ASSERT_EQ(demuxer.Streams().size(), 1u);
            const StreamInfo &s = demuxer.Streams()[0];
            EXPECT_EQ(s.fourcc, format.fourcc);
            EXPECT_EQ(s.width, 37u);
            EXPECT_EQ(s.height, 21u);
            EXPECT_EQ(s.info.at("r_frame_rate"), "30000/1001");
            for (int k = 0; k < 7; ++k)
            {
                FrameHeader h;
                ASSERT_EQ(demuxer.NextFrame(&h, &error), ReadStatus::Frame) << error;
                EXPECT_EQ(h.size, cb);
                EXPECT_TRUE(h.key);
                EXPECT_EQ(demuxer.ToReferenceTime(h.stream, h.pts), times[k]) << "frame " << k;
                std::vector<uint8_t> payload(cb);
                ASSERT_TRUE(demuxer.ReadPayload(payload.data(), &error)) << error;
                EXPECT_EQ(payload, Frame(cb, k)) << "frame " << k;
            }
            FrameHeader h;
            // No closing call was made on the muxer, so running out of bytes right after a whole
            // frame must count as a normal end, not an error.
            EXPECT_EQ(demuxer.NextFrame(&h, &error), ReadStatus::End);
        }
    }
}

TEST(Nut, ANegativeFirstTimeShiftsTheStreamToZero)
{
    CMemory stream;
    CMuxer muxer(stream);
    // A frame rate of 0/0 must be accepted. At 4 x 2 gray pixels a frame is the 8 bytes passed
    // below.
    ASSERT_TRUE(muxer.WriteHeaders({RawVideoFourcc(true), 4, 2, 0, 0}));
    const uint8_t pixels[8] = {};
    ASSERT_TRUE(muxer.WriteFrame(-500, pixels, 8));
    ASSERT_TRUE(muxer.WriteFrame(100, pixels, 8));
    CDemuxer demuxer(stream);
    std::string error;
    ASSERT_TRUE(demuxer.Open(&error));
    FrameHeader h;
    ASSERT_EQ(demuxer.NextFrame(&h, &error), ReadStatus::Frame);
    EXPECT_EQ(demuxer.ToReferenceTime(0, h.pts), 0);
    ASSERT_TRUE(demuxer.SkipPayload(&error));
    ASSERT_EQ(demuxer.NextFrame(&h, &error), ReadStatus::Frame);
    // The shift set by the first frame applies to later ones as well: 100 + 500 = 600, which keeps
    // the distance between the two.
    EXPECT_EQ(demuxer.ToReferenceTime(0, h.pts), 600);
}

TEST(Nut, DamagedStreamsAreRefusedWithAReason)
{
    CMemory good;
    CMuxer muxer(good);
    ASSERT_TRUE(muxer.WriteHeaders({RawVideoFourcc(false), 8, 8, 25, 1}));
    const std::vector<uint8_t> pixels = Frame(8 * 8 * 3, 1);
    ASSERT_TRUE(muxer.WriteFrame(0, pixels.data(), pixels.size()));
    ASSERT_TRUE(muxer.WriteFrame(400000, pixels.data(), pixels.size()));
    const size_t headerEnd = [&] {
        // The first syncpoint ends the headers.
        const uint8_t code[2] = {'N', 'K'};
        for (size_t i = 0; i + 1 < good.bytes.size(); ++i)
            if (good.bytes[i] == code[0] && good.bytes[i + 1] == code[1])
                return i;
        return size_t(0);
    }();
    // Zero is also what the search returns when it finds nothing, so the offsets computed from it
    // below need this check.
    ASSERT_GT(headerEnd, 0u);

    struct Case
    {
        const char *name;
        std::vector<uint8_t> bytes;
        // True where the damage lies behind the headers: Open must then succeed and the failure
        // come while frames are read.
        bool opens;
    };
    std::vector<Case> cases;
    cases.push_back({"not NUT", std::vector<uint8_t>(100, 'x'), false});
    cases.push_back({"empty", {}, false});
    cases.push_back(
        {"headers cut short", std::vector<uint8_t>(good.bytes.begin(), good.bytes.begin() + 40), false});
    auto flipped = good.bytes;
    flipped[40] ^= 0x01; // inside the main header: its checksum no longer fits
    cases.push_back({"main header damaged", flipped, false});
    cases.push_back(
        {"frame cut short", std::vector<uint8_t>(good.bytes.begin(), good.bytes.end() - 10), true});
    auto frameHeader = good.bytes;
    // The first frame's header follows the first syncpoint packet (8 + 1 + body + 4 bytes).
    size_t at = headerEnd + 8;
    // The length is taken as one byte, which holds while it is below 128, and it counts the body
    // and the 4 checksum bytes. With a body of 2 it is 6, and at + 1 + 6 is 15 bytes past the
    // syncpoint's start, just behind the packet.
    const uint8_t forward = frameHeader[at];
    frameHeader[at + 1 + forward] ^= 0x40; // its frame code byte
    cases.push_back({"frame header damaged", frameHeader, true});

    for (Case &c : cases)
    {
        CMemory stream;
        stream.bytes = c.bytes;
        CDemuxer demuxer(stream);
        std::string error;
        const bool opened = demuxer.Open(&error);
        EXPECT_EQ(opened, c.opens) << c.name << ": " << error;
        if (!opened)
        {
            EXPECT_FALSE(error.empty()) << c.name;
            continue;
        }
        // Reading goes on to an error, never past the bytes there are.
        ReadStatus status = ReadStatus::Frame;
        // Four rounds are more than the two frames need. A stream read as if undamaged would reach
        // End on the third and fail the check below, as would one that kept on yielding frames.
        for (int i = 0; i < 4 && status == ReadStatus::Frame; ++i)
        {
            FrameHeader h;
            status = demuxer.NextFrame(&h, &error);
            if (status == ReadStatus::Frame)
            {
                std::vector<uint8_t> payload(static_cast<size_t>(h.size));
                // A frame cut short can have a sound header and fail only here, so both kinds of
                // failure are folded into one status.
                if (!demuxer.ReadPayload(payload.data(), &error))
                    status = ReadStatus::Error;
            }
        }
        EXPECT_EQ(status, ReadStatus::Error) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
}

} // namespace
