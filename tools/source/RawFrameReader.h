// What the tool's raw-frame source pulls its frames from: packed top-down
// rows of BGR24 or 8-bit gray, each with its time. ffmpeg's decoder is one
// such reader; the source does not care where the bytes come from.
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
    // A reader of DIBs gives their rows as they are: bottom-up, and each
    // padded to whole 32-bit words; ffmpeg gives packed top-down rows.
    bool bottomUp = false;
    bool paddedRows = false;

    size_t RowBytes() const { return static_cast<size_t>(width) * (gray ? 1 : 3); }
    size_t PackedFrameBytes() const { return RowBytes() * static_cast<size_t>(height); }
};

class IRawFrameReader
{
public:
    virtual const RawVideoInfo &Info() const = 0;
    // The next frame into pDest (PackedFrameBytes(), or the padded frame with
    // paddedRows), and its start time in 100 ns units. S_FALSE at the end of the stream; a failure keeps its
    // reason for the run's message.
    virtual HRESULT ReadFrame(uint8_t *pDest, REFERENCE_TIME *pStart) = 0;
    // From another thread: a ReadFrame in progress returns soon, with a failure.
    virtual void Cancel() = 0;

protected:
    ~IRawFrameReader() = default;
};
