/*
 * Pulls a NUT stream from an IByteSource and splits it into packets, frame headers and payloads.
 * Open checks the file id and reads packets up to the first frame; after that the caller
 * alternates NextFrame with ReadPayload or SkipPayload. Both loops look at one byte: 'N' starts a
 * packet for ReadPacket, another value is a frame code for ParseFrame. Unread bytes lie in
 * m_Buffer between m_nPos and m_nEnd, and Ensure may move or reallocate them, so pointers into the
 * buffer must not be used after calling it.
 */
#include "NutDemuxer.h"

#include <cstring>

#include "NutCursor.h"

namespace qx::nut
{

using detail::CCursor;

namespace
{

constexpr size_t kBufferBytes = 1 << 16;
// Non-frame packets are read whole; none that ffmpeg writes comes near this.
constexpr uint64_t kMaxPacketBytes = 64ull << 20;
constexpr size_t kMaxFrameHeaderBytes = 4096;

uint64_t ReadU64(const uint8_t *p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | p[i];
    return v;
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
    // Unread bytes move to the front so that the free space is in one piece behind them; pointers
    // taken before this are stale.
    if (m_nPos > 0)
    {
        memmove(m_Buffer.data(), m_Buffer.data() + m_nPos, m_nEnd - m_nPos);
        m_nEnd -= m_nPos;
        m_nPos = 0;
    }
    if (m_Buffer.size() < cb)
        m_Buffer.resize(cb);
    // Read is offered the whole free space, so more than cb may arrive and wait for later calls. A
    // failed read also sets m_bEnd; m_bReadError lets callers tell it from a normal end.
    while (m_nEnd < cb && !m_bEnd)
    {
        size_t got = 0;
        if (!m_Source.Read(m_Buffer.data() + m_nEnd, m_Buffer.size() - m_nEnd, &got))
        {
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

// Buffered bytes come first in the stream, so they are used up first: wanting 100 with 30 buffered
// copies 30 and reads 70 directly.
bool CDemuxer::ReadExact(void *pDest, size_t cb, std::string *pError)
{
    auto *p = static_cast<uint8_t *>(pDest);
    const size_t buffered = std::min(cb, m_nEnd - m_nPos);
    if (buffered) // an empty payload may come with no buffer at all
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
        // Start codes begin with 'N', and ParseMainHeader makes that value invalid as a frame
        // code, so one byte decides. The frame's first byte stays unread for NextFrame.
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
    // Ten bytes are the longest number V accepts, and four more hold the optional header checksum.
    if (!Ensure(14))
        Ensure(1); // whatever there is: the cursor tells
    CCursor head(m_Buffer.data() + m_nPos, m_Buffer.data() + m_nEnd);
    const uint64_t forward = head.V();
    // forward counts the body plus its four checksum bytes, so less than 4 is impossible; the
    // upper limit bounds the allocation below.
    if (!head.Ok() || forward < 4 || forward > kMaxPacketBytes)
    {
        *pError = "a damaged packet header";
        return false;
    }
    // The checksum also covers the start code, which the caller has already consumed, so its bytes
    // are rebuilt in stream order. Used must be taken before U32 advances the cursor.
    if (forward > kHeaderChecksumThreshold)
    {
        uint8_t codeBytes[8];
        for (int i = 0; i < 8; ++i)
            codeBytes[i] = static_cast<uint8_t>(startCode >> (56 - 8 * i));
        uint32_t crc = Crc32(codeBytes, 8);
        crc = Crc32(m_Buffer.data() + m_nPos, head.Used(), crc);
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

ReadStatus CDemuxer::NextFrame(FrameHeader *pFrame, std::string *pError)
{
    // An unread payload would otherwise be taken for frame codes and packets.
    if (m_bPayloadDue && !SkipPayload(pError))
        return ReadStatus::Error;
    for (;;)
    {
        if (!Ensure(1))
        {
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

// Decodes the fields in their fixed order, with the frame code's table entry supplying what the
// header omits. Unneeded fields are still read, or the following ones would be misplaced.
bool CDemuxer::ParseFrame(FrameHeader *pFrame, std::string *pError)
{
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
    // The coded value flips bits of the table's flags: 9 on an entry with kFlagKey (1) clears that
    // bit and sets kFlagCodedPts (8).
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
    int64_t pts = lastPts + code.ptsDelta;
    if (flags & kFlagCodedPts)
    {
        // Values from shift up are a full time stamp plus shift; smaller ones are only its low
        // bits, resolved close to lastPts. With msbPtsShift 7 and lastPts 1000 the window is 937
        // to 1064, so 114 gives ((114 - 937) & 127) + 937 = 1010, as does 1138 directly.
        const uint64_t coded = c.V();
        const uint64_t shift = uint64_t(1) << info.msbPtsShift;
        if (coded >= shift)
            pts = static_cast<int64_t>(coded - shift);
        else
        {
            const int64_t mask = static_cast<int64_t>(shift) - 1;
            const int64_t delta = lastPts - mask / 2;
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
        // The CRC must be taken before U32 moves the cursor past the stored value. A header cut
        // short falls through to the test below.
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
    // With sizeMul 8, sizeLsb 3 and a coded 5 the size is 3 + 5 * 8 = 43.
    uint64_t size = code.sizeLsb + sizeMsb * code.sizeMul;
    m_nPos += c.Used();

    // Side and meta data come first in the frame's data (version 4 and up).
    if ((flags & kFlagSideMetaData) && m_nVersion > 3)
    {
        // Two lists follow one another, both counted in size. Their values are decoded only to
        // find where the lists end; a kind of 0 or more is itself the value, so nothing follows
        // it.
        for (int part = 0; part < 2; ++part)
        {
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
            if (!sm.Ok() || sm.Used() > size)
            {
                *pError = "damaged NUT side data";
                return false;
            }
            m_nPos += sm.Used();
            size -= sm.Used();
        }
    }

    // The pointer stays valid because ReadPacket does not parse a repeated main header. A 100-byte
    // frame with a 4-byte elision header has 96 bytes left to read.
    m_pElision = headerIndex && size <= 4096 ? &m_ElisionHeaders[static_cast<size_t>(headerIndex)] : nullptr;
    const uint64_t elided = m_pElision ? m_pElision->size() : 0;
    if (elided > size)
    {
        *pError = "a NUT frame smaller than its elision header";
        return false;
    }
    m_nPayloadLeft = size - elided;
    m_bPayloadDue = true;
    lastPts = pts;
    pFrame->stream = static_cast<uint32_t>(stream);
    pFrame->pts = pts;
    pFrame->size = size;
    pFrame->key = (flags & kFlagKey) != 0;
    return true;
}

// pDest must hold the size that NextFrame reported, which includes the elision header but not the
// side data.
bool CDemuxer::ReadPayload(void *pDest, std::string *pError)
{
    if (!m_bPayloadDue)
    {
        *pError = "no frame to read";
        return false;
    }
    m_bPayloadDue = false;
    auto *p = static_cast<uint8_t *>(pDest);
    if (m_pElision)
    {
        memcpy(p, m_pElision->data(), m_pElision->size());
        p += m_pElision->size();
    }
    return ReadExact(p, static_cast<size_t>(m_nPayloadLeft), pError);
}

// Drops the payload through the buffer piece by piece, so a large frame needs no memory of its own
// size.
bool CDemuxer::SkipPayload(std::string *pError)
{
    m_bPayloadDue = false;
    uint64_t left = m_nPayloadLeft;
    while (left > 0)
    {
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
    // Adding 1 before the negation keeps the lowest int64_t from overflowing. Working on the
    // magnitude rounds both signs alike: in a time base of 1/25, 3 becomes 1200000 and -3 becomes
    // -1200000.
    const uint64_t magnitude = pts < 0 ? static_cast<uint64_t>(-(pts + 1)) + 1 : static_cast<uint64_t>(pts);
    const uint64_t t =
        MulDivRound(magnitude, s.timeBaseNum * 10000000ull, static_cast<uint32_t>(s.timeBaseDen));
    const int64_t clipped = t > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(t);
    return pts < 0 ? -clipped : clipped;
}

} // namespace qx::nut
