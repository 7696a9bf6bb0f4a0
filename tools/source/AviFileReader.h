// Uncompressed AVI read straight from the file: frames need no decoding, so
// each one goes from the file into a sample in one read, in the row order
// and padding it has in the file (DIB rows: bottom-up, padded to 4 bytes),
// which the filter takes as it is. RGB24 and 8-bit gray (a gray palette, or
// packed Y800 rows, which are padded on the way). Files over 1 GB continue
// in further RIFF segments, which are followed in turn.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AviFrameChunks.h"
#include "AviIndex.h"
#include "AviStructure.h"
#include "FileByteReader.h"
#include "RawFrameReader.h"

class CAviFileReader : public IRawFrameReader
{
  public:
    CAviFileReader() = default;
    CAviFileReader(const CAviFileReader &) = delete;
    CAviFileReader &operator=(const CAviFileReader &) = delete;

    // False (with nothing opened) unless the file is an AVI whose first video
    // stream is uncompressed RGB24 or 8-bit gray.
    bool Open(const std::wstring &path);

    const RawVideoInfo &Info() const override { return m_Info; }
    HRESULT ReadFrame(uint8_t *pDest, REFERENCE_TIME *pStart) override;
    void Cancel() override { m_bCancelled = true; }
    uint64_t LostFrames() const override { return m_nDropped + m_nDamaged; }

    // Frames the file marks as dropped (empty chunks), which hold no picture.
    uint64_t DroppedFrames() const { return m_nDropped; }
    // Frames as the headers count them (0 when they do not say).
    uint64_t DeclaredFrames() const { return m_nDeclared; }
    // The file holds no stream but its video: no sound, nothing else.
    bool VideoOnly() const { return m_Headers.streams.size() == 1; }
    // The rate the file states when no frame could have it (more than one
    // frame per 100 ns unit): its frames are timed at 25 frames/s instead.
    bool RateReplaced(uint32_t *pRate, uint32_t *pScale) const
    {
        *pRate = m_nStatedRate;
        *pScale = m_nStatedScale;
        return m_nStatedScale != 0;
    }
    // The file ends before its frames do (a recording cut short): reading
    // stopped there as at an end, after the frames that are whole.
    bool CutShort() const { return m_bCutShort; }
    // Read by its frame list, which was followed by data that belongs to no
    // list: frames may lie there, unread (the list's size is damaged).
    bool DataAfterList() const { return m_bDataAfterList; }
    // Frames the index points at whose chunk is not there (a damaged file).
    uint64_t DamagedFrames() const { return m_nDamaged; }
    // The frames come by the file's index, not by a walk of its frame list.
    bool Indexed() const { return !m_Index.empty(); }
    // Why reading stopped before the end, in words; empty when it did not.
    const std::wstring &Failure() const { return m_failure; }

  private:
    // Whether the first frame's chunk holds rows padded to 4 bytes.
    bool FramesPadded();
    // The next frame's chunk: by the index where there is one, else by the
    // walk. S_OK with the chunk, S_FALSE at the end, a failure with m_failure.
    HRESULT NextFrameChunk(qx::riff::Chunk *pChunk);

    CFileByteReader m_File;
    qx::avi::Headers m_Headers;
    std::unique_ptr<qx::avi::CFrameChunks> m_pChunks;
    std::vector<qx::avi::IndexEntry> m_Index; // empty: the frames are walked
    size_t m_nNextEntry = 0;
    uint64_t m_nDamaged = 0;
    RawVideoInfo m_Info;
    uint64_t m_nFileSize = 0;
    uint16_t m_nStream = 0; // the video stream's number in chunk ids
    static constexpr uint32_t kMaxFramesPerSecond = 10000000;
    uint32_t m_nRate = 0, m_nScale = 0;
    uint32_t m_nStatedRate = 0, m_nStatedScale = 0; // when replaced
    size_t m_cbFrame = 0;                           // bytes of one frame in the file
    uint64_t m_nIndex = 0;
    uint64_t m_nDropped = 0;
    uint64_t m_nDeclared = 0;
    bool m_bCutShort = false;
    bool m_bDataAfterList = false;
    volatile bool m_bCancelled = false;
    std::wstring m_failure;
};
