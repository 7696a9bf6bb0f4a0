// Reads a NUT stream as ffmpeg writes it (raw video from its decoder): the
// headers first, then frame after frame, each with its stream, its exact
// time stamp and its size. Payloads are read straight into the caller's
// buffer: only the few bytes that arrived together with a header are copied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "NutFormat.h"

namespace qx::nut
{

// Where the demuxer's bytes come from.
class IByteSource
{
  public:
    // Up to cb bytes (at least one unless the stream ended); *pRead 0 at the
    // end. False on a read error.
    virtual bool Read(void *pData, size_t cb, size_t *pRead) = 0;

  protected:
    ~IByteSource() = default;
};

struct StreamInfo
{
    uint32_t id = 0;
    uint32_t streamClass = 0; // kClassVideo, kClassAudio, ...
    std::string fourcc;       // "BGR\x18", "Y800", ...
    uint64_t timeBaseNum = 1, timeBaseDen = 1;
    uint32_t msbPtsShift = 0;
    uint32_t decodeDelay = 0;
    uint32_t width = 0, height = 0; // video
    std::vector<uint8_t> codecData;
    // From the info packets for this stream or the whole file: "r_frame_rate",
    // "DURATION", ... (numbers and rationals as text, e.g. "25/1").
    std::map<std::string, std::string> info;
};

struct FrameHeader
{
    uint32_t stream = 0;
    int64_t pts = 0;   // in the stream's time base
    uint64_t size = 0; // payload bytes
    bool key = false;
};

enum class ReadStatus
{
    Frame,
    End,
    Error,
};

class CDemuxer
{
  public:
    explicit CDemuxer(IByteSource &source);

    // The file id and the headers up to the first frame. False with a reason
    // when the stream is not NUT or its headers are damaged.
    bool Open(std::string *pError);
    const std::vector<StreamInfo> &Streams() const { return m_Streams; }

    // The next frame's header. Its payload must be read or skipped before
    // the next call.
    ReadStatus NextFrame(FrameHeader *pFrame, std::string *pError);
    // The payload of the frame just announced: its size bytes into pDest.
    bool ReadPayload(void *pDest, std::string *pError);
    bool SkipPayload(std::string *pError);

    // Time stamp in 100 ns units for a stream's pts (rounded to nearest).
    int64_t ToReferenceTime(uint32_t stream, int64_t pts) const;

  private:
    struct FrameCode
    {
        uint32_t flags = kInvalid;
        uint32_t stream = 0;
        uint64_t sizeMul = 1, sizeLsb = 0;
        int64_t ptsDelta = 0;
        uint64_t reservedCount = 0;
        uint64_t headerIndex = 0;
    };
    static constexpr uint32_t kInvalid = 1u << 13;

    bool Ensure(size_t cb);
    bool ReadPacket(uint64_t startCode, std::string *pError);
    bool ParseMainHeader(const std::vector<uint8_t> &body, std::string *pError);
    bool ParseStreamHeader(const std::vector<uint8_t> &body, std::string *pError);
    bool ParseInfo(const std::vector<uint8_t> &body, std::string *pError);
    bool ParseSyncpoint(const std::vector<uint8_t> &body, std::string *pError);
    bool ParseFrame(FrameHeader *pFrame, std::string *pError);
    bool ReadExact(void *pDest, size_t cb, std::string *pError);

    IByteSource &m_Source;
    std::vector<uint8_t> m_Buffer;
    size_t m_nPos = 0, m_nEnd = 0;
    bool m_bEnd = false;
    bool m_bReadError = false;

    uint64_t m_nVersion = 0;
    std::vector<std::pair<uint64_t, uint64_t>> m_TimeBases;
    FrameCode m_Codes[256];
    std::vector<std::vector<uint8_t>> m_ElisionHeaders;
    uint64_t m_nMainFlags = 0;
    std::vector<StreamInfo> m_Streams;
    std::vector<int64_t> m_LastPts;
    bool m_bHeadersSeen = false;

    // The frame whose payload is due: the bytes still to read and the
    // elision header to put in front of them.
    uint64_t m_nPayloadLeft = 0;
    const std::vector<uint8_t> *m_pElision = nullptr;
    bool m_bPayloadDue = false;
};

} // namespace qx::nut
