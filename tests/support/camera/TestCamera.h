// The tests' capture source: a live video source filter on our kit that
// behaves as a camera does. It sends frames only while running (paused, it
// reports that it cannot cue), paced by the graph's clock when it has one and
// as fast as they are taken when it has none, never dropping one, so that a
// test knows every frame the device sent. One output pin, "Capture", in the
// capture pin category, offering the formats it was made with; frame k
// carries the times k and k + 1 frame periods from the start of the run.
#pragma once

#include <atomic>
#include <thread>
#include <vector>

#include "BaseClasses.h"

struct CameraFormat
{
    GUID subtype; // MEDIASUBTYPE_RGB24 or MEDIASUBTYPE_YUY2
    int32_t width;
    int32_t height;
    REFERENCE_TIME frameTime;
};

class CTestCamera;

class CCameraStream
    : public CBaseOutputPin
    , public IKsPropertySet
{
  public:
    CCameraStream(CTestCamera *pCamera, CCritSec *pLock, HRESULT *phr);
    ~CCameraStream() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override;

    HRESULT CheckMediaType(const CMediaType *pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType *pmt) override;
    HRESULT DecideBufferSize(IMemAllocator *pAlloc, ALLOCATOR_PROPERTIES *pProp) override;
    // The sending thread lives from pausing to stopping and sends only while
    // the filter runs.
    HRESULT Active() override;
    HRESULT Run(REFERENCE_TIME tStart) override;
    HRESULT Inactive() override;
    void Pausing() { m_evRunning.Reset(); }

    // IKsPropertySet: the pin category, as capture graph code asks it.
    STDMETHODIMP Set(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Get(REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData, DWORD cbInstanceData,
                     LPVOID pPropData, DWORD cbPropData, DWORD *pcbReturned) override;
    STDMETHODIMP QuerySupported(REFGUID guidPropSet, DWORD dwPropID, DWORD *pTypeSupport) override;

    // IQualityControl: a camera does not slow down for anyone.
    STDMETHODIMP Notify(IBaseFilter *, Quality) override { return S_OK; }

  private:
    void SendFrames();
    // Waits for the presentation time of frame k; false when told to stop.
    bool WaitForFrameTime(REFERENCE_TIME tFrame);

    CTestCamera *m_pCamera;
    std::thread m_thread;
    CAMEvent m_evStop{TRUE};
    CAMEvent m_evRunning{TRUE};
};

class CTestCamera : public CBaseFilter
{
  public:
    // silent: a device that connects and runs but never sends a frame.
    CTestCamera(const CLSID &clsid, std::vector<CameraFormat> formats, HRESULT *phr, bool silent = false);
    ~CTestCamera() override;

    int GetPinCount() override { return 1; }
    CBasePin *GetPin(int n) override { return n == 0 ? &m_Stream : nullptr; }

    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    // A live source: paused, it has nothing to show.
    STDMETHODIMP GetState(DWORD dwMilliSecsTimeout, FILTER_STATE *pState) override;

    const std::vector<CameraFormat> &Formats() const { return m_Formats; }
    bool Silent() const { return m_bSilent; }

  private:
    friend class CCameraStream;

    CCritSec m_csFilter;
    std::vector<CameraFormat> m_Formats;
    bool m_bSilent;
    // Frames sent since the graph last stopped; read by the streaming thread.
    std::atomic<uint64_t> m_nSent{0};
    CCameraStream m_Stream;
};

// The type of one format, as the pin offers it.
HRESULT MakeCameraType(const CameraFormat &format, CMediaType *pmt);
