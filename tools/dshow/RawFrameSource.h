// The tool's push source for raw frames from a reader (ffmpeg's decoder):
// one output pin, "Output", offering top-down RGB24 or gray RGB8, the form
// in which the frames arrive, so that nothing has to flip them. One thread
// reads frames straight into the samples while another delivers the ones
// read before, so reading and the filter's work overlap.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "BaseClasses.h"
#include "RawFrameReader.h"

class CRawFrameSource;

class CRawFrameStream : public CBaseOutputPin
{
  public:
    CRawFrameStream(CRawFrameSource *pSource, CCritSec *pLock, HRESULT *phr);
    ~CRawFrameStream() override;

    HRESULT CheckMediaType(const CMediaType *pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType *pmt) override;
    HRESULT DecideBufferSize(IMemAllocator *pAlloc, ALLOCATOR_PROPERTIES *pProp) override;
    // Pausing from stopped starts the threads; stopping ends them.
    HRESULT Active() override;
    HRESULT Inactive() override;

    // IQualityControl: frames come as fast as they are taken.
    STDMETHODIMP Notify(IBaseFilter *, Quality) override { return S_OK; }

  private:
    void ReadFrames();
    void DeliverFrames();
    void StopThreads();

    CRawFrameSource *m_pSource;
    std::thread m_reader;
    std::thread m_deliverer;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bReaderDone{false};
    // Samples read and not yet delivered; nullptr marks the end of the stream.
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<IMediaSample *> m_ready;
    HRESULT m_hrRead = S_OK;
};

class CRawFrameSource : public CBaseFilter
{
  public:
    // The reader outlives the filter's streaming; not owned.
    CRawFrameSource(IRawFrameReader *pReader, HRESULT *phr);

    int GetPinCount() override { return 1; }
    CBasePin *GetPin(int n) override { return n == 0 ? &m_Stream : nullptr; }

    const CMediaType &OfferedType() const { return m_mtOffered; }
    // Frames delivered downstream since streaming last started.
    uint64_t FramesSent() const { return m_nSent.load(); }
    // The reader's failure, if reading stopped with one.
    HRESULT ReadResult() const { return m_hrRead.load(); }

  private:
    friend class CRawFrameStream;

    CCritSec m_csFilter;
    IRawFrameReader *m_pReader;
    CMediaType m_mtOffered;
    size_t m_cbFrame = 0; // padded rows, as the type describes them
    size_t m_cbStride = 0;
    REFERENCE_TIME m_tFrame = 0; // nominal frame duration, for stop times
    std::atomic<uint64_t> m_nSent{0};
    std::atomic<HRESULT> m_hrRead{S_OK};
    CRawFrameStream m_Stream;
};
