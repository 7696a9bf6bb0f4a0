/*
 * Parses a NUT stream from a source that is read forwards only. Open checks the file id and reads
 * packets up to the first frame; then NextFrame handles the packets in between and stops behind a
 * frame's header, and ReadPayload or SkipPayload consumes the data. The main header's tables (time
 * bases, frame codes, elision headers) and the last time stamp of each stream are needed to decode
 * later packets and frames, so that header must come first. Bytes pass through one buffer, which
 * Ensure fills and may move.
 */
#include "NutDemuxer.h"

#include <cstring>

namespace qx::nut
{

namespace
{

// The starting size of the buffer; Ensure enlarges it when more is asked for at once.
constexpr size_t kBufferBytes = 1 << 16;
// Non-frame packets are read whole; none that ffmpeg writes comes near this.
constexpr uint64_t kMaxPacketBytes = 64ull << 20;
// How many bytes ParseFrame tries to have in the buffer before it decodes a header. A header that
// runs past the buffered bytes is reported as damaged.
constexpr size_t kMaxFrameHeaderBytes = 4096;

// Reads the fields of a packet body or a frame header from memory.
class CCursor
{
public:
    CCursor(const uint8_t *p, const uint8_t *end)
        : m_p(p)
        , m_start(p)
        , m_end(end)
    {
    }
    bool Ok() const { return m_bOk; }
    size_t Used() const { return static_cast<size_t>(m_p - m_start); }
    size_t Left() const { return static_cast<size_t>(m_end - m_p); }
    const uint8_t *Here() const { return m_p; }

    // Reading past the end returns 0 and clears m_bOk for good. The parsers can therefore read
    // several fields in a row and test Ok() once, before they use the values.
    uint8_t Byte()
    {
        if (m_p >= m_end)
        {
            m_bOk = false;
            return 0;
        }
        return *m_p++;
    }
    // A number in groups of 7 bits, highest group first; the top bit of a byte says that another
    // follows. The bytes 0x81 0x00 give (1 << 7) | 0 = 128.
    uint64_t V()
    {
        uint64_t value = 0;
        for (int i = 0; i < 10; ++i)
        {
            const uint8_t b = Byte();
            value = (value << 7) | (b & 0x7F);
            if (!(b & 0x80))
                return value;
        }
        m_bOk = false; // longer than any 64-bit number
        return 0;
    }
    // Signed numbers are stored alternating in sign: the stored values 0, 1, 2, 3, 4 stand for 0,
    // 1, -1, 2, -2. Stored 2, for example, gives t = 3, which is odd, so the result is -(3 >> 1) =
    // -1.
    int64_t S()
    {
        const uint64_t t = V() + 1;
        return (t & 1) ? -static_cast<int64_t>(t >> 1) : static_cast<int64_t>(t >> 1);
    }
    uint32_t U32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = (v << 8) | Byte();
        return v;
    }
    // A length followed by that many bytes. The length is checked against the limit and the bytes
    // left before anything is copied, so a damaged one cannot cause a large allocation.
    std::string Bytes(uint64_t limit = 1 << 20)
    {
        const uint64_t n = V();
        if (n > limit || n > Left())
        {
            m_bOk = false;
            return {};
        }
        std::string s(reinterpret_cast<const char *>(m_p), static_cast<size_t>(n));
        m_p += n;
        return s;
    }

private:
    const uint8_t *m_p;
    const uint8_t *m_start;
    const uint8_t *m_end;
    bool m_bOk = true;
};

// The caller must have 8 bytes at p; the highest byte comes first.
uint64_t ReadU64(const uint8_t *p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | p[i];
    return v;
}

// The specification's conversion between time bases (unsigned, truncating).
uint64_t ConvertTs(uint64_t ts, uint64_t fromNum, uint64_t fromDen, uint64_t toNum, uint64_t toDen)
{
    const uint64_t ln = fromNum * toDen;
    const uint64_t d1 = fromDen, d2 = toNum;
    if (!d1 || !d2)
        return 0;
    // Computes ts * ln / d1 in two parts, quotient and remainder, so that the intermediate
    // products stay smaller. For ts = 3 from 1/25 to 1/1000: ln = 1000, d1 = 25, and 40 * 3 + 0 =
    // 120.
    return (ln / d1 * ts + ln % d1 * ts / d1) / d2;
}

} // namespace

CDemuxer::CDemuxer(IByteSource &source)
    : m_Source(source)
    , m_Buffer(kBufferBytes)
{
}

// At least cb bytes in the buffer from m_nPos, unless the stream ends first.
bool CDemuxer::Ensure(size_t cb)
{
    if (m_nEnd - m_nPos >= cb)
        return true;
    // The unread bytes move to the front to make room. Pointers into the buffer taken before a
    // call to Ensure are therefore invalid after it.
    if (m_nPos > 0)
    {
        memmove(m_Buffer.data(), m_Buffer.data() + m_nPos, m_nEnd - m_nPos);
        m_nEnd -= m_nPos;
        m_nPos = 0;
    }
    if (m_Buffer.size() < cb)
        m_Buffer.resize(cb);
    // Each read asks for all the free room, not just the missing bytes, so that small headers do
    // not cost a read each. The loop stops as soon as cb bytes are there.
    while (m_nEnd < cb && !m_bEnd)
    {
        size_t got = 0;
        if (!m_Source.Read(m_Buffer.data() + m_nEnd, m_Buffer.size() - m_nEnd, &got))
        {
            // A failed read also counts as the end, so that it is not tried again; m_bReadError
            // lets the callers report it as a failure.
            m_bReadError = true;
            m_bEnd = true;
            break;
        }
        if (got == 0)
            m_bEnd = true;
        m_nEnd += got;
    }
    return m_nEnd - m_nPos >= cb;
}

bool CDemuxer::ReadExact(void *pDest, size_t cb, std::string *pError)
{
    auto *p = static_cast<uint8_t *>(pDest);
    // The bytes already buffered are earlier in the stream than what the source returns next, so
    // they have to be used up first.
    const size_t buffered = std::min(cb, m_nEnd - m_nPos);
    memcpy(p, m_Buffer.data() + m_nPos, buffered);
    m_nPos += buffered;
    p += buffered;
    cb -= buffered;
    // The rest goes straight from the source into the destination.
    while (cb > 0)
    {
        size_t got = 0;
        if (!m_Source.Read(p, cb, &got))
        {
            *pError = "the stream could not be read";
            m_bReadError = true;
            return false;
        }
        if (got == 0)
        {
            *pError = "the stream ended inside a frame";
            return false;
        }
        p += got;
        cb -= got;
    }
    return true;
}

bool CDemuxer::Open(std::string *pError)
{
    // memcmp runs only if Ensure found enough bytes, so a stream shorter than the id is refused
    // without being compared.
    if (!Ensure(kFileIdBytes) || memcmp(m_Buffer.data() + m_nPos, kFileId, kFileIdBytes) != 0)
    {
        *pError = m_bReadError ? "the stream could not be read" : "not a NUT stream";
        return false;
    }
    m_nPos += kFileIdBytes;
    // Headers until the first frame.
    for (;;)
    {
        if (!Ensure(1))
        {
            *pError = "the stream ended before its first frame";
            return false;
        }
        // Start codes begin with 'N', and ParseMainHeader marks the frame code 'N' as invalid, so
        // this one byte tells a packet from a frame. The first byte of the frame stays in the
        // buffer for NextFrame.
        if (m_Buffer[m_nPos] != 'N')
            break;
        if (!Ensure(8))
        {
            *pError = "the stream ended inside a header";
            return false;
        }
        const uint64_t code = ReadU64(m_Buffer.data() + m_nPos);
        m_nPos += 8;
        if (!ReadPacket(code, pError))
            return false;
    }
    if (!m_bHeadersSeen || m_Streams.empty())
    {
        *pError = "the stream has no NUT main and stream headers";
        return false;
    }
    return true;
}

// One packet after its start code: the forward pointer, the checksums, the body.
bool CDemuxer::ReadPacket(uint64_t startCode, std::string *pError)
{
    if (!Ensure(14))
        Ensure(1); // whatever there is: the cursor tells
    // The header is at most 14 bytes: up to 10 for the forward pointer and 4 for its checksum.
    // With fewer bytes before the end, the cursor runs out and Ok() fails.
    CCursor head(m_Buffer.data() + m_nPos, m_Buffer.data() + m_nEnd);
    const uint64_t forward = head.V();
    // The forward pointer counts the bytes after this header, including the body's 4-byte
    // checksum, hence the minimum of 4. The maximum is tested before the body is allocated.
    if (!head.Ok() || forward < 4 || forward > kMaxPacketBytes)
    {
        *pError = "a damaged packet header";
        return false;
    }
    // Only a packet above the threshold has a checksum of its own for the header. It covers the
    // start code too, which has been consumed by now and is rebuilt here, highest byte first.
    if (forward > kHeaderChecksumThreshold)
    {
        uint8_t codeBytes[8];
        for (int i = 0; i < 8; ++i)
            codeBytes[i] = static_cast<uint8_t>(startCode >> (56 - 8 * i));
        uint32_t crc = Crc32(codeBytes, 8);
        crc = Crc32(m_Buffer.data() + m_nPos, head.Used(), crc);
        // U32() moves the cursor over the checksum, so it has to come after the Used() above and
        // before the one that advances m_nPos.
        if (head.U32() != crc || !head.Ok())
        {
            *pError = "a packet header with a wrong checksum";
            return false;
        }
    }
    m_nPos += head.Used();
    std::vector<uint8_t> body(static_cast<size_t>(forward));
    if (!ReadExact(body.data(), body.size(), pError))
        return false;
    const size_t cbBody = body.size() - 4;
    // The last 4 bytes of the packet are the checksum of everything before them, highest byte
    // first. They are cut off below, so that the parsers see only fields.
    const uint32_t stored = (uint32_t(body[cbBody]) << 24) | (uint32_t(body[cbBody + 1]) << 16) |
                            (uint32_t(body[cbBody + 2]) << 8) | body[cbBody + 3];
    if (Crc32(body.data(), cbBody) != stored)
    {
        *pError = "a packet with a wrong checksum";
        return false;
    }
    body.resize(cbBody);
    switch (startCode)
    {
    case kMainStartCode:
        // Repeated headers are identical to the first ones.
        return m_bHeadersSeen ? true : ParseMainHeader(body, pError);
    case kStreamStartCode:
        return ParseStreamHeader(body, pError);
    case kInfoStartCode:
        return ParseInfo(body, pError);
    case kSyncpointStartCode:
        return ParseSyncpoint(body, pError);
    default:
        return true; // the index and packets of later versions
    }
}

bool CDemuxer::ParseMainHeader(const std::vector<uint8_t> &body, std::string *pError)
{
    CCursor c(body.data(), body.data() + body.size());
    m_nVersion = c.V();
    if (m_nVersion > 3)
        c.V(); // minor version
    const uint64_t streams = c.V();
    c.V(); // max_distance
    const uint64_t timeBases = c.V();
    // The limits keep the tables small. At least one time base is required because ParseSyncpoint
    // divides by their number.
    if (!c.Ok() || m_nVersion < 2 || streams == 0 || streams > 256 || timeBases == 0 || timeBases > 256)
    {
        *pError = "a damaged NUT main header";
        return false;
    }
    for (uint64_t i = 0; i < timeBases; ++i)
    {
        const uint64_t num = c.V(), den = c.V();
        // Keeping the denominator below 2^31 lets ToReferenceTime pass it on as 32 bits without
        // loss.
        if (!num || !den || den >= (1ull << 31))
        {
            *pError = "a NUT time base out of range";
            return false;
        }
        m_TimeBases.emplace_back(num, den);
    }
    // The table of 256 frame codes comes in runs. These four values carry over from one run to the
    // next when its field count leaves them out, while size and reserved count start again at 0.
    int64_t tmpPts = 0;
    uint64_t tmpMul = 1, tmpStream = 0, tmpHeaderIndex = 0;
    for (int i = 0; i < 256 && c.Ok();)
    {
        const uint64_t tmpFlag = c.V();
        const uint64_t fields = c.V();
        if (fields > 0)
            tmpPts = c.S();
        if (fields > 1)
            tmpMul = c.V();
        if (fields > 2)
            tmpStream = c.V();
        const uint64_t tmpSize = fields > 3 ? c.V() : 0;
        const uint64_t tmpRes = fields > 4 ? c.V() : 0;
        // Without a count of its own, a run covers the sizes from tmpSize up to tmpMul - 1. If
        // tmpSize is larger than tmpMul, the unsigned difference wraps to a huge number, which the
        // check on count below refuses.
        uint64_t count = fields > 5 ? c.V() : tmpMul - tmpSize;
        if (fields > 6)
            c.S(); // match time delta
        if (fields > 7)
            tmpHeaderIndex = c.V();
        // Fields beyond the eight known ones are read and dropped, so the cursor stands at the
        // next run.
        for (uint64_t j = 8; j < fields && c.Ok(); ++j)
            c.V();
        // A count of 0 is refused because such a run would not advance i.
        if (!c.Ok() || count == 0 || count > 256 || tmpMul >= 16384 || tmpStream >= streams)
        {
            *pError = "a damaged NUT frame code table";
            return false;
        }
        for (uint64_t j = 0; j < count && i < 256; ++j, ++i)
        {
            // The code 'N' uses up a table entry but none of the run, so j is stepped back. At j =
            // 0 it wraps around, and the loop's ++j brings it back to 0.
            if (i == 'N')
            {
                m_Codes[i].flags = kInvalid;
                --j;
                continue;
            }
            FrameCode &code = m_Codes[i];
            code.flags = static_cast<uint32_t>(tmpFlag);
            code.stream = static_cast<uint32_t>(tmpStream);
            code.sizeMul = tmpMul;
            // Neighbouring codes of a run differ only in the low part of the size: with tmpMul = 4
            // and tmpSize = 0 the four codes stand for the remainders 0 to 3, and ParseFrame adds
            // a coded multiple of 4.
            code.sizeLsb = tmpSize + j;
            code.ptsDelta = tmpPts;
            code.reservedCount = tmpRes;
            code.headerIndex = tmpHeaderIndex;
        }
    }
    // Entry 0 is the empty header, so that index 0 means no elision; the headers in the packet are
    // numbered from 1.
    m_ElisionHeaders.assign(1, std::vector<uint8_t>());
    if (c.Ok() && c.Left() > 0)
    {
        const uint64_t extra = c.V();
        for (uint64_t i = 0; i < extra && c.Ok(); ++i)
        {
            const std::string h = c.Bytes(256);
            m_ElisionHeaders.emplace_back(h.begin(), h.end());
        }
    }
    if (c.Ok() && m_nVersion > 3 && c.Left() > 0)
        m_nMainFlags = c.V();
    if (!c.Ok())
    {
        *pError = "a damaged NUT main header";
        return false;
    }
    m_Streams.assign(static_cast<size_t>(streams), StreamInfo());
    for (size_t i = 0; i < m_Streams.size(); ++i)
        m_Streams[i].id = static_cast<uint32_t>(i);
    m_LastPts.assign(static_cast<size_t>(streams), 0);
    // Set last, after every check has passed: the other parsers take it as proof that the tables
    // are filled.
    m_bHeadersSeen = true;
    return true;
}

bool CDemuxer::ParseStreamHeader(const std::vector<uint8_t> &body, std::string *pError)
{
    if (!m_bHeadersSeen)
    {
        *pError = "a NUT stream header before the main header";
        return false;
    }
    CCursor c(body.data(), body.data() + body.size());
    const uint64_t id = c.V();
    if (!c.Ok() || id >= m_Streams.size())
    {
        *pError = "a NUT stream header for a stream that does not exist";
        return false;
    }
    // Works on a copy that is stored only after the checks, so a damaged header leaves the stream
    // as it was. The copy also keeps the info values already collected.
    StreamInfo s = m_Streams[static_cast<size_t>(id)];
    s.streamClass = static_cast<uint32_t>(c.V());
    s.fourcc = c.Bytes(16);
    const uint64_t timeBase = c.V();
    s.msbPtsShift = static_cast<uint32_t>(c.V());
    c.V(); // max_pts_distance
    s.decodeDelay = static_cast<uint32_t>(c.V());
    c.V(); // stream flags
    const std::string data = c.Bytes(16 << 20);
    s.codecData.assign(data.begin(), data.end());
    if (s.streamClass == kClassVideo)
    {
        s.width = static_cast<uint32_t>(c.V());
        s.height = static_cast<uint32_t>(c.V());
    }
    // The shift limit keeps the time stamp window that ParseFrame builds from it at no more than
    // 2^15.
    if (!c.Ok() || timeBase >= m_TimeBases.size() || s.msbPtsShift >= 16)
    {
        *pError = "a damaged NUT stream header";
        return false;
    }
    s.timeBaseNum = m_TimeBases[static_cast<size_t>(timeBase)].first;
    s.timeBaseDen = m_TimeBases[static_cast<size_t>(timeBase)].second;
    m_Streams[static_cast<size_t>(id)] = std::move(s);
    return true;
}

// Name and value pairs; the ones that apply to a stream (or to all) are kept
// as text.
bool CDemuxer::ParseInfo(const std::vector<uint8_t> &body, std::string *)
{
    CCursor c(body.data(), body.data() + body.size());
    const uint64_t streamPlus1 = c.V();
    c.S(); // chapter id
    c.V(); // chapter start (t)
    c.V(); // chapter length
    const uint64_t count = c.V();
    for (uint64_t i = 0; i < count && c.Ok(); ++i)
    {
        const std::string name = c.Bytes(4096);
        // The kind is either the value itself (0 and up) or a negative code for the type that
        // follows.
        const int64_t kind = c.S();
        std::string value;
        if (kind == -1)
            value = c.Bytes();
        else if (kind == -2)
        {
            c.Bytes(64); // the type's name
            value = c.Bytes();
        }
        else if (kind == -3)
            value = std::to_string(c.S());
        else if (kind == -4)
            value = std::to_string(c.V());
        else if (kind < -4)
        {
            // Below -4 the kind carries the denominator: -1005 gives 1001, and with 30000
            // following, the value becomes "30000/1001".
            const int64_t den = -kind - 4;
            value = std::to_string(c.S()) + "/" + std::to_string(den);
        }
        else
            value = std::to_string(kind);
        if (!c.Ok())
            break;
        for (size_t s = 0; s < m_Streams.size(); ++s)
            if (streamPlus1 == 0 || streamPlus1 == s + 1)
                m_Streams[s].info[name] = value;
    }
    return true; // information only: a damaged one is ignored
}

bool CDemuxer::ParseSyncpoint(const std::vector<uint8_t> &body, std::string *pError)
{
    if (!m_bHeadersSeen)
    {
        *pError = "a NUT syncpoint before the headers";
        return false;
    }
    CCursor c(body.data(), body.data() + body.size());
    const uint64_t coded = c.V();
    c.V(); // back pointer
    if (!c.Ok())
    {
        *pError = "a damaged NUT syncpoint";
        return false;
    }
    // Time stamp and time base share one number: with 2 time bases, 7 means time base 7 % 2 = 1
    // and time stamp 7 / 2 = 3.
    const size_t id = static_cast<size_t>(coded % m_TimeBases.size());
    const uint64_t ts = coded / m_TimeBases.size();
    // A syncpoint resets the last time stamp of every stream, each in its own time base. The
    // frames that follow code their time relative to it, so skipping this would shift them.
    for (size_t s = 0; s < m_Streams.size(); ++s)
        m_LastPts[s] = static_cast<int64_t>(ConvertTs(ts, m_TimeBases[id].first, m_TimeBases[id].second,
                                                      m_Streams[s].timeBaseNum, m_Streams[s].timeBaseDen));
    return true;
}

ReadStatus CDemuxer::NextFrame(FrameHeader *pFrame, std::string *pError)
{
    // If the caller left the last frame's payload unread, it is skipped here; otherwise its bytes
    // would be parsed as the next header.
    if (m_bPayloadDue && !SkipPayload(pError))
        return ReadStatus::Error;
    for (;;)
    {
        if (!Ensure(1))
        {
            // The end counts as regular only at this point, between packets and frames, and only
            // if no read failed; anywhere else it is an error.
            if (m_bReadError)
            {
                *pError = "the stream could not be read";
                return ReadStatus::Error;
            }
            return ReadStatus::End;
        }
        if (m_Buffer[m_nPos] != 'N')
            return ParseFrame(pFrame, pError) ? ReadStatus::Frame : ReadStatus::Error;
        if (!Ensure(8))
        {
            *pError = "the stream ended inside a packet";
            return ReadStatus::Error;
        }
        const uint64_t code = ReadU64(m_Buffer.data() + m_nPos);
        m_nPos += 8;
        if (!ReadPacket(code, pError))
            return ReadStatus::Error;
    }
}

bool CDemuxer::ParseFrame(FrameHeader *pFrame, std::string *pError)
{
    // The result is not tested, because near the end of the stream fewer bytes are normal. The
    // cursor's limit is m_nEnd, so a header that is really cut off fails on Ok().
    Ensure(kMaxFrameHeaderBytes);
    const uint8_t *pStart = m_Buffer.data() + m_nPos;
    CCursor c(pStart, m_Buffer.data() + m_nEnd);
    const FrameCode &code = m_Codes[c.Byte()];
    uint64_t flags = code.flags;
    if (flags & kFlagInvalid)
    {
        *pError = "a damaged NUT frame header (an invalid frame code)";
        return false;
    }
    // The coded flags are XORed onto those of the table, so a frame can turn single flags on or
    // off.
    if (flags & kFlagCoded)
        flags ^= c.V();
    const uint64_t stream = (flags & kFlagStreamId) ? c.V() : code.stream;
    if (!c.Ok() || stream >= m_Streams.size())
    {
        *pError = "a NUT frame of a stream that does not exist";
        return false;
    }
    const StreamInfo &info = m_Streams[static_cast<size_t>(stream)];
    int64_t &lastPts = m_LastPts[static_cast<size_t>(stream)];
    // Without a coded time stamp, the frame lies at the table's fixed distance from the stream's
    // last one.
    int64_t pts = lastPts + code.ptsDelta;
    if (flags & kFlagCodedPts)
    {
        const uint64_t coded = c.V();
        const uint64_t shift = uint64_t(1) << info.msbPtsShift;
        // Values from shift up hold the full time stamp plus shift; smaller ones hold just its low
        // bits.
        if (coded >= shift)
            pts = static_cast<int64_t>(coded - shift);
        else
        {
            const int64_t mask = static_cast<int64_t>(shift) - 1;
            const int64_t delta = lastPts - mask / 2;
            // Picks the one time stamp with these low bits in the window around lastPts. With a
            // shift of 128, lastPts = 1000 and coded = 105: mask = 127, delta = 937, and ((105 -
            // 937) & 127) + 937 = 64 + 937 = 1001.
            pts = ((static_cast<int64_t>(coded) - delta) & mask) + delta;
        }
    }
    const uint64_t sizeMsb = (flags & kFlagSizeMsb) ? c.V() : 0;
    if (flags & kFlagMatchTime)
        c.S();
    const uint64_t headerIndex = (flags & kFlagHeaderIndex) ? c.V() : code.headerIndex;
    uint64_t reserved = code.reservedCount;
    if (flags & kFlagReserved)
        reserved = c.V();
    for (uint64_t i = 0; i < reserved && c.Ok(); ++i)
        c.V();
    if (flags & kFlagChecksum)
    {
        // The checksum covers the header from the frame code up to here, so Used() is taken before
        // U32() reads past it.
        const uint32_t crc = Crc32(pStart, c.Used());
        if (c.U32() != crc && c.Ok())
        {
            *pError = "a NUT frame header with a wrong checksum";
            return false;
        }
    }
    if (!c.Ok() || headerIndex >= m_ElisionHeaders.size())
    {
        *pError = "a damaged NUT frame header";
        return false;
    }
    // With a multiplier of 4, a low part of 3 and a coded 10, the size is 3 + 10 * 4 = 43 bytes.
    uint64_t size = code.sizeLsb + sizeMsb * code.sizeMul;
    m_nPos += c.Used();

    // Side and meta data come first in the frame's data (version 4 and up).
    if ((flags & kFlagSideMetaData) && m_nVersion > 3)
    {
        for (int part = 0; part < 2; ++part)
        {
            // May move the buffer, so pStart and the first cursor must not be used from here on.
            Ensure(kMaxFrameHeaderBytes);
            CCursor sm(m_Buffer.data() + m_nPos, m_Buffer.data() + m_nEnd);
            const uint64_t count = sm.V();
            for (uint64_t i = 0; i < count && sm.Ok(); ++i)
            {
                sm.Bytes(4096);
                const int64_t kind = sm.S();
                if (kind == -1)
                    sm.Bytes();
                else if (kind == -2)
                {
                    sm.Bytes(64);
                    sm.Bytes();
                }
                else if (kind == -3 || kind < -4)
                    sm.S();
                else if (kind == -4)
                    sm.V();
            }
            // Side data is part of the frame's size. The check keeps the subtraction below from
            // wrapping around.
            if (!sm.Ok() || sm.Used() > size)
            {
                *pError = "damaged NUT side data";
                return false;
            }
            m_nPos += sm.Used();
            size -= sm.Used();
        }
    }

    // Elision leaves the first bytes of a small frame out of the stream when they match a header
    // from the table. Larger frames are stored whole, even if their code names a header.
    m_pElision = headerIndex && size <= 4096 ? &m_ElisionHeaders[static_cast<size_t>(headerIndex)] : nullptr;
    const uint64_t elided = m_pElision ? m_pElision->size() : 0;
    if (elided > size)
    {
        *pError = "a NUT frame smaller than its elision header";
        return false;
    }
    // Only this many bytes are still in the stream, while pFrame->size counts the elided ones too,
    // as the caller needs room for both.
    m_nPayloadLeft = size - elided;
    m_bPayloadDue = true;
    // Stored only once the whole header has been accepted, as the next frame's time stamp is
    // worked out from it.
    lastPts = pts;
    pFrame->stream = static_cast<uint32_t>(stream);
    pFrame->pts = pts;
    pFrame->size = size;
    pFrame->key = (flags & kFlagKey) != 0;
    return true;
}

bool CDemuxer::ReadPayload(void *pDest, std::string *pError)
{
    if (!m_bPayloadDue)
    {
        *pError = "no frame to read";
        return false;
    }
    m_bPayloadDue = false;
    auto *p = static_cast<uint8_t *>(pDest);
    // The elided bytes are the start of the picture, so they are put back in front of what the
    // stream holds.
    if (m_pElision)
    {
        memcpy(p, m_pElision->data(), m_pElision->size());
        p += m_pElision->size();
    }
    return ReadExact(p, static_cast<size_t>(m_nPayloadLeft), pError);
}

bool CDemuxer::SkipPayload(std::string *pError)
{
    m_bPayloadDue = false;
    uint64_t left = m_nPayloadLeft;
    while (left > 0)
    {
        // The source cannot seek, so skipped data still runs through the buffer, as much per round
        // as Ensure finds there.
        if (!Ensure(1))
        {
            *pError = "the stream ended inside a frame";
            return false;
        }
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, m_nEnd - m_nPos));
        m_nPos += n;
        left -= n;
    }
    return true;
}

int64_t CDemuxer::ToReferenceTime(uint32_t stream, int64_t pts) const
{
    if (stream >= m_Streams.size())
        return 0;
    const StreamInfo &s = m_Streams[stream];
    // Adding 1 before the sign changes avoids overflow for INT64_MIN, whose positive counterpart
    // does not fit in an int64_t.
    const uint64_t magnitude = pts < 0 ? static_cast<uint64_t>(-(pts + 1)) + 1 : static_cast<uint64_t>(pts);
    const uint64_t t =
        MulDivRound(magnitude, s.timeBaseNum * 10000000ull, static_cast<uint32_t>(s.timeBaseDen));
    const int64_t clipped = t > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(t);
    return pts < 0 ? -clipped : clipped;
}

} // namespace qx::nut
