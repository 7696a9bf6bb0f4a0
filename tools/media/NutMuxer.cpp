#include "NutMuxer.h"

#include <cstring>

#include "NutFormat.h"

namespace qx::nut
{

namespace
{

constexpr uint64_t kTimeBaseDen = 10000000; // 100 ns
constexpr uint64_t kMaxDistance = 32768;
constexpr uint32_t kMsbPtsShift = 7;
// Frame code 1 (and every code but 0 and 'N'): a key frame with its full
// time and size in the header and a checksum over it.
constexpr uint8_t kFrameCode = 1;
constexpr uint32_t kFrameFlags = kFlagKey | kFlagCodedPts | kFlagSizeMsb | kFlagChecksum;

} // namespace

std::string RawVideoFourcc(bool gray)
{
    return gray ? std::string("Y800") : std::string("BGR\x18", 4);
}

CMuxer::CMuxer(IByteSink &sink)
    : m_Sink(sink)
{
}

bool CMuxer::WritePacket(uint64_t startCode, const std::vector<uint8_t> &body)
{
    std::vector<uint8_t> head;
    PutU64(head, startCode);
    const uint64_t forward = body.size() + 4;
    PutV(head, forward);
    if (forward > kHeaderChecksumThreshold)
        PutU32(head, Crc32(head.data(), head.size()));
    std::vector<uint8_t> packet = head;
    packet.insert(packet.end(), body.begin(), body.end());
    PutU32(packet, Crc32(body.data(), body.size()));
    if (!m_Sink.Write(packet.data(), packet.size()))
        return false;
    m_nPosition += packet.size();
    return true;
}

bool CMuxer::WriteHeaders(const VideoStreamFormat &format)
{
    if (!m_Sink.Write(kFileId, kFileIdBytes))
        return false;
    m_nPosition += kFileIdBytes;

    std::vector<uint8_t> main;
    PutV(main, 3); // version
    PutV(main, 1); // streams
    PutV(main, kMaxDistance);
    PutV(main, 1); // time bases
    PutV(main, 1);
    PutV(main, kTimeBaseDen);
    // Frame codes: 0 invalid, then 1..255 (without 'N') all alike.
    PutV(main, kFlagInvalid);
    PutV(main, 6); // fields: pts, mul, stream, size, reserved, count
    PutS(main, 0);
    PutV(main, 1);
    PutV(main, 0);
    PutV(main, 0);
    PutV(main, 0);
    PutV(main, 1);
    PutV(main, kFrameFlags);
    PutV(main, 6);
    PutS(main, 0);
    PutV(main, 1);
    PutV(main, 0);
    PutV(main, 0);
    PutV(main, 0);
    PutV(main, 254); // codes 1 to 255 but the forbidden N
    PutV(main, 0);   // no elision headers
    if (!WritePacket(kMainStartCode, main))
        return false;

    std::vector<uint8_t> stream;
    PutV(stream, 0); // stream id
    PutV(stream, kClassVideo);
    PutBytes(stream, format.fourcc.data(), format.fourcc.size());
    PutV(stream, 0); // time base id
    PutV(stream, kMsbPtsShift);
    PutV(stream, kTimeBaseDen); // max_pts_distance: one second
    PutV(stream, 0);            // decode delay
    PutV(stream, 0);            // flags
    PutBytes(stream, nullptr, 0);
    PutV(stream, format.width);
    PutV(stream, format.height);
    PutV(stream, 0); // sample aspect: not known
    PutV(stream, 0);
    PutV(stream, 0); // colour space: not known
    if (!WritePacket(kStreamStartCode, stream))
        return false;

    if (format.rateNum && format.rateDen)
    {
        const std::string name = "r_frame_rate";
        const std::string value = std::to_string(format.rateNum) + "/" + std::to_string(format.rateDen);
        std::vector<uint8_t> info;
        PutV(info, 1); // stream 0
        PutS(info, 0); // chapter
        PutV(info, 0); // chapter start
        PutV(info, 0); // chapter length
        PutV(info, 1); // one pair
        PutBytes(info, name.data(), name.size());
        PutS(info, -1); // UTF-8 text
        PutBytes(info, value.data(), value.size());
        if (!WritePacket(kInfoStartCode, info))
            return false;
    }
    return true;
}

bool CMuxer::WriteFrame(int64_t time100ns, const void *pData, size_t cb)
{
    if (m_nFrames == 0 && time100ns < 0)
        m_nOffset = -time100ns;
    int64_t t = time100ns + m_nOffset;
    if (t < m_nLastTime)
        t = m_nLastTime; // never backwards
    m_nLastTime = t;
    const uint64_t pts = static_cast<uint64_t>(t);

    std::vector<uint8_t> sync;
    PutV(sync, pts); // global key pts, time base 0 of 1
    const uint64_t back = m_bFirstSyncpoint ? 0 : (m_nPosition - m_nLastSyncpoint) / 16;
    PutV(sync, back);
    m_nLastSyncpoint = m_nPosition;
    m_bFirstSyncpoint = false;
    if (!WritePacket(kSyncpointStartCode, sync))
        return false;

    m_Header.clear();
    m_Header.push_back(kFrameCode);
    PutV(m_Header, pts + (uint64_t(1) << kMsbPtsShift)); // a full time stamp
    PutV(m_Header, cb);                                  // size: msb * 1 + lsb 0
    PutU32(m_Header, Crc32(m_Header.data(), m_Header.size()));
    if (!m_Sink.Write(m_Header.data(), m_Header.size()) || !m_Sink.Write(pData, cb))
        return false;
    m_nPosition += m_Header.size() + cb;
    ++m_nFrames;
    return true;
}

} // namespace qx::nut
