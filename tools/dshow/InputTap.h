// A pass-through filter of the tool's own in front of the filter's input.
// Its input accepts exactly what the filter's input accepts (it asks that pin
// with QueryAccept), so the graph's intelligent connect builds the same chain
// of splitters, decoders and converters as it would for the filter itself.
// It forwards every sample, unchanged and uncopied, and on the way counts the
// input frames, shows them to observers, and records every type the source
// offered, for the message when nothing fits.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "FrameObserver.h"
#include "PassThroughFilter.h"
#include "VideoFormat.h"

class CInputTap : public CPassThroughFilter
{
  public:
    explicit CInputTap(HRESULT *phr);

    // The pin whose QueryAccept decides what the tap accepts; set before the
    // tap is connected. No reference is held: the graph owns both filters.
    void SetTarget(IPin *pTargetPin) { m_pTarget = pTargetPin; }
    // Called on the streaming thread for every input frame. Not owned.
    void AddObserver(IFrameObserver *pObserver) { m_Observers.push_back(pObserver); }

    // Every type offered to the input, described, without repeats.
    std::vector<std::wstring> OfferedTypes() const;
    // The connected input's geometry (empty before a connection).
    const VideoGeometry &Geometry() const { return m_Geometry; }

    // After `frames` frames the tap ends the stream downstream and refuses
    // what else comes (a live source has no end of its own). 0: no limit.
    void SetFrameLimit(uint64_t frames) { m_nLimit = frames; }

    uint64_t Frames() const { return m_nFrames.load(); }
    // Start time of the last frame, or -1 before the first.
    REFERENCE_TIME LastTime() const { return m_tLast.load(); }

    // A frame of the input's layout subtracted from every input frame, each
    // byte saturating at 0, before the observers and the filter see it. Set
    // while stopped. A frame of another size then stops the stream.
    void SetDarkFrame(std::vector<uint8_t> dark) { m_Dark = std::move(dark); }
    // The stream stopped on a frame the dark frame does not fit.
    bool DarkMismatch() const { return m_bDarkMismatch.load(); }

    // The frame being passed downstream right now, if it started at tStart
    // and the caller is on the thread passing it: downstream filters that
    // deliver inside their Receive can pair their output with its input.
    const uint8_t *CurrentFrame(REFERENCE_TIME tStart) const;

  private:
    // Records the type, then takes what the target pin takes.
    HRESULT CheckInputType(const CMediaType &mt) override;
    HRESULT SetInputType(const CMediaType &mt) override;
    // Observers, then the same sample goes on; past the limit, the end.
    HRESULT ReceiveSample(IMediaSample *pSample) override;
    HRESULT EndOfStreamReceived() override;
    void FlushEnded() override { m_bFlushed = true; }

    void NoteOffered(const CMediaType &mt);
    HRESULT PassFrame(IMediaSample *pSample);

    // Guards m_Offered: connections run on the graph's threads.
    mutable CCritSec m_csOffered;
    std::vector<std::wstring> m_Offered;
    IPin *m_pTarget = nullptr;
    std::vector<IFrameObserver *> m_Observers;
    VideoGeometry m_Geometry;
    std::atomic<uint64_t> m_nFrames{0};
    uint64_t m_nLimit = 0;
    std::atomic<bool> m_bEnded{false}; // the limit was reached and the end sent
    std::atomic<REFERENCE_TIME> m_tLast{-1};
    // The frame in flight (set and read on the streaming thread only).
    const uint8_t *m_pCurrent = nullptr;
    REFERENCE_TIME m_tCurrent = 0;
    DWORD m_nCurrentThread = 0;
    std::vector<uint8_t> m_Dark;
    std::atomic<bool> m_bDarkMismatch{false};
    std::atomic<bool> m_bFlushed{false}; // set by a flush, taken by the next frame
};
