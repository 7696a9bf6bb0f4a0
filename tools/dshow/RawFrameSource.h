// The tool's push source for raw frames from a reader (ffmpeg's decoder):
// one output pin, "Output", offering top-down RGB24 or gray RGB8, the form
// in which the frames arrive, so that nothing has to flip them. One thread
// reads frames straight into the samples while the push thread delivers the
// ones read before, so reading and the filter's work overlap.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "PushSource.h"
#include "RawFrameReader.h"

class CRawFrameSource : public CPushSource
{
  public:
    // The reader outlives the filter's streaming; not owned.
    CRawFrameSource(IRawFrameReader *pReader, HRESULT *phr);
    ~CRawFrameSource() override;

    // The reader's failure, if reading stopped with one.
    HRESULT ReadResult() const { return m_hrRead.load(); }

  private:
    long BufferCount() const override;
    long BufferSize() const override { return static_cast<long>(m_cbFrame); }
    // Starts the reading thread beside the push thread, which delivers.
    void OnStreamStart() override;
    void PushFrames() override;
    void OnStopRequested() override;
    void OnStreamStop() override;

    void ReadFrames();

    IRawFrameReader *m_pReader;
    size_t m_cbFrame = 0; // padded rows, as the type describes them
    size_t m_cbStride = 0;
    REFERENCE_TIME m_tFrame = 0; // nominal frame duration, for stop times
    std::atomic<HRESULT> m_hrRead{S_OK};

    std::thread m_reader;
    std::atomic<bool> m_bReaderDone{false};
    // Samples read and not yet delivered; nullptr marks the end of the stream.
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<IMediaSample *> m_ready;
    HRESULT m_hrReadEnd = S_OK; // how reading ended, beside the end marker
};
