// The tests' capture source: a live video source filter on the push-source
// base that behaves as a camera does. It sends frames only while running (paused, it
// reports that it cannot cue), paced by the graph's clock when it has one and
// as fast as they are taken when it has none, never dropping one, so that a
// test knows every frame the device sent. One output pin, "Capture", in the
// capture pin category, offering the formats it was made with; frame k
// carries the times k and k + 1 frame periods from the start of the run.
// As cameras do, the pin lists its formats through IAMStreamConfig, with the
// range each frame rate can be set in, and is set to one there before it
// connects; the filter names a settings page of its own.
#pragma once

#include <atomic>
#include <optional>
#include <vector>

#include "PushSource.h"

struct CameraFormat
{
    GUID subtype; // MEDIASUBTYPE_RGB24 or MEDIASUBTYPE_YUY2
    int32_t width;
    int32_t height;
    REFERENCE_TIME frameTime;
    // The range IAMStreamConfig offers (fastest, slowest); 0: frameTime only.
    REFERENCE_TIME minFrameTime = 0;
    REFERENCE_TIME maxFrameTime = 0;

    REFERENCE_TIME Fastest() const { return minFrameTime ? minFrameTime : frameTime; }
    REFERENCE_TIME Slowest() const { return maxFrameTime ? maxFrameTime : frameTime; }
};

class CTestCamera;

class CCameraStream
    : public CPushSourcePin
    , public IKsPropertySet
    , public IAMStreamConfig
{
  public:
    CCameraStream(CTestCamera *pCamera, CCritSec *pLock, HRESULT *phr);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override;

    // The camera's formats, or the one chosen through IAMStreamConfig.
    HRESULT CheckMediaType(const CMediaType *pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType *pmt) override;
    // Running lets the push thread send.
    HRESULT Run(REFERENCE_TIME tStart) override;

    // IKsPropertySet: the pin category, as capture graph code asks it.
    STDMETHODIMP Set(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Get(REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData, DWORD cbInstanceData,
                     LPVOID pPropData, DWORD cbPropData, DWORD *pcbReturned) override;
    STDMETHODIMP QuerySupported(REFGUID guidPropSet, DWORD dwPropID, DWORD *pTypeSupport) override;

    // IAMStreamConfig (CameraStreamConfig.cpp): one entry per format; a
    // format set before the pin connects is then the only one it offers, at
    // the frame rate set (within its range). NULL clears the choice.
    STDMETHODIMP SetFormat(AM_MEDIA_TYPE *pmt) override;
    STDMETHODIMP GetFormat(AM_MEDIA_TYPE **ppmt) override;
    STDMETHODIMP GetNumberOfCapabilities(int *piCount, int *piSize) override;
    STDMETHODIMP GetStreamCaps(int iIndex, AM_MEDIA_TYPE **ppmt, BYTE *pSCC) override;

    // The format the pin sends when connected with `mt`, with its frame time.
    std::optional<CameraFormat> FormatOf(const AM_MEDIA_TYPE &mt) const;

  private:
    CTestCamera *m_pCamera;
    std::optional<CameraFormat> m_Chosen; // under the filter lock
};

class CTestCamera
    : public CPushSource
    , public ISpecifyPropertyPages
{
  public:
    // silent: a device that connects and runs but never sends a frame.
    CTestCamera(const CLSID &clsid, std::vector<CameraFormat> formats, HRESULT *phr, bool silent = false);
    ~CTestCamera() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override;
    // ISpecifyPropertyPages: the camera's settings page.
    STDMETHODIMP GetPages(CAUUID *pPages) override;

    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    // A live source: paused, it has nothing to show.
    STDMETHODIMP GetState(DWORD dwMilliSecsTimeout, FILTER_STATE *pState) override;

    const std::vector<CameraFormat> &Formats() const { return m_Formats; }
    bool Silent() const { return m_bSilent; }

  private:
    friend class CCameraStream;

    // Three buffers of the connected format's frames.
    long BufferCount() const override { return 3; }
    long BufferSize() const override;
    // The push thread lives from pausing to stopping and sends only while
    // the filter runs. The stop event ends the waits for running and for a
    // frame's time.
    void OnStreamStart() override;
    void PushFrames() override;
    void OnStopRequested() override { m_evStop.Set(); }
    // Waits for the presentation time of frame k; false when told to stop.
    bool WaitForFrameTime(REFERENCE_TIME tFrame);

    std::vector<CameraFormat> m_Formats;
    bool m_bSilent;
    // Frames sent since the graph last stopped; read by the push thread.
    std::atomic<uint64_t> m_nSent{0};
    CAMEvent m_evStop{TRUE};
    CAMEvent m_evRunning{TRUE};
};

// The type of one format, as the pin offers it.
HRESULT MakeCameraType(const CameraFormat &format, CMediaType *pmt);
// The format of `formats` that `mt` names (subtype and size), if any.
const CameraFormat *FindCameraFormat(const std::vector<CameraFormat> &formats, const AM_MEDIA_TYPE &mt);

// The settings page's class ({3C0F4A70-...}), made by the camera module.
extern const CLSID CLSID_QXTestCameraSettings;
