// Frames missing from the input's time line. In a stream of one frame rate,
// a single long interval between frames at their usual spacing held frames
// that never came (a damaged stretch the demuxer skipped), where the
// decoder's own counts see nothing lost. Runs of other intervals mean a
// variable frame rate: then neither the gaps nor the duration say anything.
#pragma once

#include <cstdint>
#include <mutex>

#include "FrameObserver.h"

class CFrameGaps : public IFrameObserver
{
  public:
    // The stream's frame duration in 100 ns units; 0 (the default) counts nothing.
    void SetFrameDuration(int64_t duration) { m_nDuration = duration; }
    HRESULT OnFrame(const FrameView &frame) override;
    // Frames the gaps seen so far would have held.
    uint64_t Missing() const;
    // The frames came at the frame duration, but for gaps: the stream has one rate.
    bool Regular() const;

  private:
    bool Usual(int64_t interval) const;
    // The interval before the last one, judged now that the one after it is known.
    void Judge(int64_t before, int64_t interval, bool bUsualAfter, uint64_t *pMissing,
               bool *pIrregular) const;

    mutable std::mutex m_lock; // written on the streaming thread, read on the main one
    int64_t m_nDuration = 0;
    int64_t m_last = 0;
    uint64_t m_nTimes = 0;
    int64_t m_before = 0, m_pending = 0; // the last two intervals
    uint64_t m_nMissing = 0;
    bool m_bIrregular = false;
};
