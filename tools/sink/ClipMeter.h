// How much of the output clips: the share of its picture bytes at 255 (and
// at 0) in each output frame and over the run, and the first frame whose
// share at 255 passes the warning level. Counted on the streaming thread as
// each frame is written (a thread of its own would have to keep frames out
// of the writer's allocator), within a budget: a frame is skipped while the
// counting has taken more than 2 % of the time since the first output frame.
// A frame is counted whole or not at all, so a few clipped pixels (a star)
// are never sampled away; at real-time rates every frame is counted, and in
// the fastest runs (a large raw file to --null) one frame in a few. Read from
// the main thread for the progress line, the summary and the preview's status.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

#include "FrameObserver.h"

struct ClipTotals
{
    uint64_t framesSeen = 0; // output frames, counted or not
    uint64_t frames = 0;     // output frames counted
    uint64_t bytes = 0;      // picture bytes counted, over all frames
    uint64_t at255 = 0;
    uint64_t at0 = 0;
    double lastShare255 = 0; // of the last frame, in percent
    double lastShare0 = 0;
    double maxShare255 = 0; // the most in one frame, in percent
    uint64_t maxFrame = 0;  // that frame's number (among all output frames)
    uint64_t framesOverWarning = 0;

    double Share255() const { return bytes ? 100.0 * at255 / bytes : 0; }
    double Share0() const { return bytes ? 100.0 * at0 / bytes : 0; }
};

class CClipMeter : public IFrameObserver
{
  public:
    // A frame with more than this share of its bytes at 255, in percent,
    // is warned of once; 0 warns of none.
    void SetWarningShare(double percent) { m_warnShare = percent; }
    double WarningShare() const { return m_warnShare; }
    // Bytes at 0 are counted too (half again the work): where removing frames
    // from a sliding window can clamp there.
    void SetCountZeros(bool bZeros) { m_bZeros = bZeros; }

    HRESULT OnFrame(const FrameView &frame) override;

    ClipTotals Totals() const;
    // True once, when a frame has passed the warning level: its number and share.
    bool TakeWarning(uint64_t *pFrame, double *pShare);

  private:
    mutable std::mutex m_lock;
    ClipTotals m_totals;
    double m_warnShare = 0;
    bool m_bZeros = true;
    // The counting budget (streaming thread only).
    std::chrono::steady_clock::time_point m_first;
    std::chrono::steady_clock::duration m_spent{};
    bool m_bWarningDue = false;
    bool m_bWarned = false;
    uint64_t m_nWarnFrame = 0;
    double m_warnFrameShare = 0;
};
