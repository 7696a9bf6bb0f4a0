// Uncompressed AVI: one video stream of bottom-up BI_RGB frames ('00db'
// chunks), with the legacy index (idx1). A file that outgrows one RIFF
// segment continues in AVIX segments with the OpenDML indexes (indx, ix00),
// so there is no 1 GB or 4 GB limit.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "VideoFormat.h"

class CAviWriter
{
  public:
    // 1 GB per RIFF segment, as most readers expect.
    static constexpr uint32_t kDefaultSegmentLimit = 0x40000000u;
    // Frames above this size do not fit the 32-bit chunk sizes of a segment.
    static constexpr size_t kMaxFrameBytes = 0x20000000u;
    // Room for this many segments in the super index: 256 GB at the default limit.
    static constexpr uint32_t kSuperIndexEntries = 256;

    // hFile is written from its start and not closed here.
    CAviWriter(HANDLE hFile, uint32_t segmentLimit = kDefaultSegmentLimit);

    // Writes the headers. The frame rate is rate/scale frames per second.
    // E_INVALIDARG for a layout other than RGB24 or RGB8 or a zero rate.
    HRESULT Begin(const VideoGeometry &geometry, uint32_t rate, uint32_t scale);
    // A frame rate other than Begin's, written by Finish (the average of a
    // variable-rate input is known only at the end).
    void SetFrameRate(uint32_t rate, uint32_t scale)
    {
        if (rate && scale)
        {
            m_nRate = rate;
            m_nScale = scale;
        }
    }
    // One frame of geometry.frameSize bytes in the geometry's row order.
    HRESULT WriteFrame(const uint8_t *pFrame);
    // Writes the indexes and the final counts. The file is complete after this.
    HRESULT Finish();

    uint64_t Frames() const { return m_nFrames; }

  private:
    struct Segment
    {
        uint64_t riffOffset = 0; // the 'RIFF' tag
        uint64_t moviOffset = 0; // the 'LIST' tag of its movi list
        uint64_t firstFrame = 0;
        uint64_t frames = 0;
        uint64_t indexOffset = 0; // its ix00 chunk, once written
        uint32_t indexSize = 0;
        uint64_t moviEnd = 0; // set when the segment is closed
        uint64_t riffEnd = 0;
    };

    uint32_t ChunkBytes() const { return 8 + m_cbFrame; }
    uint32_t StandardIndexBytes(uint64_t frames) const { return static_cast<uint32_t>(8 + 24 + 8 * frames); }
    uint32_t LegacyIndexBytes(uint64_t frames) const { return static_cast<uint32_t>(8 + 16 * frames); }
    HRESULT StartSegment();
    HRESULT CloseSegment(bool bOpenDml);
    HRESULT WriteHeaders();
    HRESULT WriteStandardIndex(Segment &segment);
    HRESULT WriteLegacyIndex(const Segment &segment);

    HRESULT Write(const void *pData, size_t cb);
    HRESULT WriteAt(uint64_t offset, const void *pData, size_t cb);

    HANDLE m_hFile;
    uint32_t m_nSegmentLimit;
    VideoGeometry m_Geometry;
    uint32_t m_cbFrame = 0;
    uint32_t m_nRate = 0;
    uint32_t m_nScale = 0;
    uint32_t m_cbHeaders = 0;     // RIFF header through the movi list's tag
    uint64_t m_nSuperIndexAt = 0; // the JUNK chunk reserved for indx
    uint64_t m_nFrames = 0;
    uint64_t m_nOffset = 0; // where the next byte goes
    std::vector<Segment> m_Segments;
    std::vector<uint8_t> m_FlipBuffer;
    bool m_bBegun = false;
    bool m_bFinished = false;
};
