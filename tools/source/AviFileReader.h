// Uncompressed AVI files read by the tool itself: their RGB24 or 8-bit gray
// frames go from the file straight into the samples, rows as the file holds
// them (bottom-up, padded), with no decoder, no pipe and no copy between.
// Other video (compressed, other bit depths, a colour palette) is left to
// ffmpeg or the runtime. Reads RIFF AVI with its OpenDML (AVIX) segments;
// the index is not needed, the frames are taken in the order of the file.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "RawFrameReader.h"
#include "ToolResult.h"

class CAviFileReader : public IRawFrameReader
{
public:
    CAviFileReader() = default;
    ~CAviFileReader();
    CAviFileReader(const CAviFileReader &) = delete;
    CAviFileReader &operator=(const CAviFileReader &) = delete;

    // Opens the file and reads its headers. S_OK when its first video stream
    // is one this reader takes; S_FALSE when it is not (pWhy says why: "MJPEG
    // video", ...); a failure when the file cannot be read or is no AVI.
    HRESULT Open(const std::wstring &path, std::wstring *pWhy);

    const RawVideoInfo &Info() const override { return m_Info; }
    HRESULT ReadFrame(uint8_t *pDest, REFERENCE_TIME *pStart) override;
    void Cancel() override { m_bCancelled = true; }

    // Frames the headers announce (0 when they do not say).
    uint64_t AnnouncedFrames() const { return m_nAnnounced; }
    // Empty video chunks met so far: frames the file itself dropped.
    uint64_t DroppedFrames() const { return m_nDropped; }
    // Why reading stopped before the end, in words; empty when it did not.
    const std::wstring &Failure() const { return m_failure; }

private:
    bool ReadAt(uint64_t offset, void *pData, size_t cb);
    HRESULT ParseHeaders(const std::vector<uint8_t> &hdrl, std::wstring *pWhy);

    HANDLE m_hFile = INVALID_HANDLE_VALUE;
    uint64_t m_nFileSize = 0;
    RawVideoInfo m_Info;
    size_t m_cbFrame = 0;
    uint32_t m_nStream = 0; // the video stream's number in the chunk ids
    uint32_t m_nScale = 1, m_nRate = 0, m_nStart = 0;
    uint64_t m_nAnnounced = 0;
    // Where the next chunk header is, and the ends of the lists it lies in.
    uint64_t m_nPos = 0;
    std::vector<uint64_t> m_Ends;
    uint64_t m_nFrame = 0; // frames passed, empty ones included: the time of the next
    uint64_t m_nDropped = 0;
    std::wstring m_failure;
    volatile bool m_bCancelled = false;
};
