// A dark frame made from the input: the mean of its first K frames (shot
// with the lens capped), summed exactly in 32 bits per byte and rounded to
// the nearest level (halves up), written as a PNG of the input's size and
// format, which --dark then takes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "FrameObserver.h"
#include "ToolResult.h"
#include "VideoFormat.h"

class CDarkAverager : public IFrameObserver
{
  public:
    explicit CDarkAverager(uint32_t frames)
        : m_nWanted(frames)
    {
    }

    // Frames past the K-th are not counted (the tap ends the stream there).
    HRESULT OnFrame(const FrameView &frame) override;
    uint32_t Frames() const { return m_nFrames; }
    uint32_t Wanted() const { return m_nWanted; }

    // The rounded mean, in the layout of the frames that came.
    std::vector<uint8_t> Mean() const;
    // Writes Mean() as PNG to `path` (kExitOutput when it cannot).
    ToolResult Write(const std::wstring &path, bool overwrite) const;

  private:
    const uint32_t m_nWanted;
    uint32_t m_nFrames = 0;
    VideoGeometry m_Geometry;
    std::vector<uint32_t> m_Sums;
};
