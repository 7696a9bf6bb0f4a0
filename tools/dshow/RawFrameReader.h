// What the tool's raw-frame source pulls its frames from: rows of BGR24 or
// 8-bit gray, each frame with its time. ffmpeg's decoder gives packed
// top-down rows; an uncompressed AVI read directly gives DIB rows (bottom-up,
// padded to 4 bytes). The source offers whichever it gets, so that nothing
// flips or copies a frame on the way.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <cstddef>
#include <cstdint>

struct RawVideoInfo
{
    int32_t width = 0;
    int32_t height = 0;
    bool gray = false;
    uint32_t rateNum = 0, rateDen = 0; // nominal frame rate, 0 when not known
    bool bottomUp = false;             // the last row first, as in a DIB
    bool padded = false;               // each row padded to 4 bytes, as in a DIB

    size_t RowBytes() const { return static_cast<size_t>(width) * (gray ? 1 : 3); }
    size_t Stride() const { return (RowBytes() + 3) & ~size_t(3); }
    // What ReadFrame delivers: packed rows, or padded ones.
    size_t FrameBytes() const { return (padded ? Stride() : RowBytes()) * static_cast<size_t>(height); }
};

class IRawFrameReader
{
  public:
    virtual const RawVideoInfo &Info() const = 0;
    // The next frame's FrameBytes() into pDest, and its start time in
    // 100 ns units. S_FALSE at the end of the stream; a failure keeps its
    // reason for the run's message.
    virtual HRESULT ReadFrame(uint8_t *pDest, REFERENCE_TIME *pStart) = 0;
    // From another thread: a ReadFrame in progress returns soon, with a failure.
    virtual void Cancel() = 0;
    // Frames lost on the way so far (dropped or damaged in the file), known
    // as they are passed over; on the reading thread.
    virtual uint64_t LostFrames() const { return 0; }

  protected:
    ~IRawFrameReader() = default;
};
