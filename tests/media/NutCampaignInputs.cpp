/*
 * Builds well-formed NUT streams in memory and turns them into damaged variants. The base streams
 * come from the project's own muxer, writing into a buffer, and from ffmpeg, read through a pipe.
 * A mutation edits one stream in place, first with random damage and then, in most cases, with a
 * pass that walks the packets and recomputes their checksums. The random choices all come from the
 * caller's generator, so their order is part of what makes a run repeatable.
 */
#include "NutCampaignInputs.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "NutFormat.h"
#include "NutMuxer.h"

namespace qx::campaign
{

using namespace qx::nut;

namespace
{

class CBufferSink : public IByteSink
{
  public:
    std::vector<uint8_t> bytes;
    bool Write(const void *pData, size_t cb) override
    {
        const auto *p = static_cast<const uint8_t *>(pData);
        bytes.insert(bytes.end(), p, p + cb);
        return true;
    }
};

// Frames are tightly packed rows, one byte a pixel for gray and three otherwise. With irregular
// set, the gaps cycle through one, two and three steps: a step of 333667 gives the times 0,
// 333667, 1001001, 2002002.
std::vector<uint8_t> OurStream(uint32_t width, uint32_t height, bool gray, int frames, int64_t step,
                               bool irregular)
{
    CBufferSink sink;
    CMuxer muxer(sink);
    VideoStreamFormat format{RawVideoFourcc(gray), width, height, 25, 1};
    muxer.WriteHeaders(format);
    std::vector<uint8_t> frame(static_cast<size_t>(width) * height * (gray ? 1 : 3));
    int64_t time = 0;
    for (int i = 0; i < frames; ++i)
    {
        for (size_t b = 0; b < frame.size(); ++b)
            frame[b] = static_cast<uint8_t>(b * 7 + i * 13);
        muxer.WriteFrame(time, frame.data(), frame.size());
        time += irregular ? step * (1 + i % 3) : step;
    }
    return sink.bytes;
}

} // namespace

// The arguments reach the shell as they are, so any quoting is the caller's job. The bitexact flag
// keeps build-dependent data out of the output. An empty result means that ffmpeg could not be
// run, failed or wrote nothing.
std::vector<uint8_t> FfmpegOutput(const char *arguments, const char *format)
{
    const std::string command = std::string("ffmpeg -nostdin -v quiet ") + arguments + " -f " + format +
                                " -fflags +bitexact - 2>/dev/null";
    std::vector<uint8_t> bytes;
    if (FILE *p = popen(command.c_str(), "r"))
    {
        uint8_t buffer[65536];
        size_t got = 0;
        while ((got = fread(buffer, 1, sizeof buffer, p)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + got);
        if (pclose(p) != 0)
            bytes.clear();
    }
    return bytes;
}

namespace
{

// A start code of the format's packets at `at`.
bool IsStartCode(const std::vector<uint8_t> &bytes, size_t at, uint64_t *pCode)
{
    // Eight bytes must remain before any are read; the test for 'N' cheaply skips most positions.
    if (at + 8 > bytes.size() || bytes[at] != 'N')
        return false;
    uint64_t code = 0;
    for (int i = 0; i < 8; ++i)
        code = (code << 8) | bytes[at + i];
    for (uint64_t known :
         {kMainStartCode, kStreamStartCode, kSyncpointStartCode, kIndexStartCode, kInfoStartCode})
        if (code == known)
        {
            *pCode = code;
            return true;
        }
    return false;
}

// Writes the highest byte first. The caller must make sure that four bytes exist at this position.
void PutU32At(std::vector<uint8_t> &bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

} // namespace

std::vector<std::vector<uint8_t>> NutBaseStreams()
{
    std::vector<std::vector<uint8_t>> bases = {
        OurStream(8, 6, false, 6, 400000, false),
        OurStream(5, 3, true, 9, 333667, true),
        OurStream(33, 2, false, 3, 10000000, false),
    };
    // ffmpeg's own: several streams, audio packets between the frames, a
    // time line with gaps.
    for (const char *arguments :
         {"-f lavfi -i testsrc2=size=16x12:rate=25 -f lavfi -i sine=sample_rate=8000 -t 0.32 -c:v rawvideo "
          "-pix_fmt bgr24 -c:a pcm_s16le",
          "-f lavfi -i testsrc2=size=9x7:rate=25 -t 0.6 -vf 'select=not(mod(n\\,3))' -fps_mode vfr -c:v "
          "rawvideo "
          "-pix_fmt gray"})
    {
        // A missing or failing ffmpeg only shortens the list; the three streams made above are
        // there regardless.
        std::vector<uint8_t> stream = FfmpegOutput(arguments, "nut");
        if (!stream.empty())
            bases.push_back(std::move(stream));
    }
    return bases;
}

void FixNutChecksums(std::vector<uint8_t> &bytes)
{
    // After damage any length may be wrong, so a packet that does not fit is skipped with continue
    // and the search resumes at the next byte.
    for (size_t at = 0; at + 8 < bytes.size(); ++at)
    {
        uint64_t code = 0;
        if (!IsStartCode(bytes, at, &code))
            continue;
        // forward_ptr: a variable-length number after the start code.
        size_t p = at + 8;
        uint64_t forward = 0;
        int digits = 0;
        // Seven bits a byte, highest first, with the top bit set on all but the last: 0x81 0x00 is
        // 128. Ten bytes at most keeps a run of set top bits from being read on and on.
        while (p < bytes.size() && digits < 10)
        {
            const uint8_t b = bytes[p++];
            forward = (forward << 7) | (b & 0x7F);
            ++digits;
            if (!(b & 0x80))
                break;
        }
        // The length includes the closing four-byte checksum, so a value below 4 would make the
        // subtraction further down wrap.
        if (forward < 4 || p > bytes.size())
            continue;
        // Longer packets carry an extra checksum over the start code and the length. It lies
        // before the bytes that forward counts, so p must move past it first.
        if (forward > kHeaderChecksumThreshold)
        {
            if (p + 4 > bytes.size())
                continue;
            PutU32At(bytes, p, Crc32(bytes.data() + at, p - at));
            p += 4;
        }
        // Compared by subtraction because p + forward could overflow with a damaged length.
        if (forward > bytes.size() - p)
            continue;
        const size_t body = static_cast<size_t>(forward) - 4;
        PutU32At(bytes, p + body, Crc32(bytes.data() + p, body));
        // This is the packet's last byte; the loop's increment then lands just behind the packet.
        at = p + body + 3;
    }
}

void DamageBytes(std::vector<uint8_t> &bytes, CRng &rng)
{
    const int steps = 1 + static_cast<int>(rng.Below(4));
    // A cut can leave nothing, and then there is no valid position left to draw.
    for (int s = 0; s < steps && !bytes.empty(); ++s)
    {
        const size_t at = rng.Below(bytes.size());
        switch (rng.Below(8))
        {
        case 0: // a few bits
            for (int i = 0, n = 1 + static_cast<int>(rng.Below(8)); i < n; ++i)
                bytes[rng.Below(bytes.size())] ^= static_cast<uint8_t>(1u << rng.Below(8));
            break;
        case 1: { // a byte at a value that parsers treat specially
            static const uint8_t kValues[] = {0x00, 0xFF, 0x7F, 0x80, 0x01, 'N'};
            bytes[at] = kValues[rng.Below(sizeof kValues)];
            break;
        }
        case 2: { // a variable-length number made huge
            // The bytes before the last keep their top bit set and the last has it clear, so the
            // number ends properly: FF FF 05 reads as 2097029.
            const size_t n = std::min<size_t>(1 + rng.Below(10), bytes.size() - at);
            for (size_t i = 0; i + 1 < n; ++i)
                bytes[at + i] = 0xFF;
            bytes[at + n - 1] = static_cast<uint8_t>(rng.Below(0x80));
            break;
        }
        case 3: // the end cut off
            bytes.resize(at);
            break;
        case 4: { // bytes inserted
            const size_t n = 1 + rng.Below(16);
            std::vector<uint8_t> junk(n);
            for (uint8_t &b : junk)
                b = static_cast<uint8_t>(rng.Next());
            bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), junk.begin(), junk.end());
            break;
        }
        case 5: { // a range cut out
            const size_t n = std::min<size_t>(1 + rng.Below(64), bytes.size() - at);
            bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                        bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
            break;
        }
        case 6: { // a range repeated
            const size_t n = std::min<size_t>(1 + rng.Below(256), bytes.size() - at);
            // Copied out first, since a vector cannot insert a range of its own elements.
            std::vector<uint8_t> copy(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                      bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
            bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), copy.begin(), copy.end());
            break;
        }
        default: // one random byte
            bytes[at] = static_cast<uint8_t>(rng.Next());
            break;
        }
    }
}

void MutateNut(std::vector<uint8_t> &bytes, CRng &rng)
{
    DamageBytes(bytes, rng);
    // Three times in four the checksums are made to match again, so that the damage gets past a
    // reader's checksum test; otherwise they stay stale and that test itself is exercised.
    if (rng.Below(4) != 0)
        FixNutChecksums(bytes);
}

} // namespace qx::campaign
