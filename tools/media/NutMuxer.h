// Writes raw video frames as a NUT stream, each with its time in 100 ns
// units: what the tool hands to ffmpeg for encoding, and what -o - writes.
// One video stream, time base 1/10^7, a syncpoint before every frame (a raw
// frame is far larger than the distance the format allows between them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qx::nut
{

class IByteSink
{
  public:
    // All cb bytes, or false.
    virtual bool Write(const void *pData, size_t cb) = 0;

  protected:
    ~IByteSink() = default;
};

struct VideoStreamFormat
{
    std::string fourcc; // "BGR\x18" (BGR24) or "Y800" (8-bit gray)
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t rateNum = 0, rateDen = 0; // nominal frame rate for readers, 0: not stated
};

// The fourcc ffmpeg reads as the tool's frame layouts: BGR24 or 8-bit gray.
std::string RawVideoFourcc(bool gray);

class CMuxer
{
  public:
    explicit CMuxer(IByteSink &sink);

    bool WriteHeaders(const VideoStreamFormat &format);
    // One frame of packed top-down rows. Times must not decrease; a negative
    // first time shifts the whole stream so that it starts at zero.
    bool WriteFrame(int64_t time100ns, const void *pData, size_t cb);

    uint64_t Frames() const { return m_nFrames; }

  private:
    bool WritePacket(uint64_t startCode, const std::vector<uint8_t> &body);

    IByteSink &m_Sink;
    uint64_t m_nPosition = 0;
    uint64_t m_nLastSyncpoint = 0;
    bool m_bFirstSyncpoint = true;
    int64_t m_nOffset = 0;
    int64_t m_nLastTime = 0;
    uint64_t m_nFrames = 0;
    std::vector<uint8_t> m_Header;
};

} // namespace qx::nut
