/*
 * Generates numbered video frames on a push thread and delivers them at their stream times. The
 * thread waits on two events, one for stopping and one for running; the pin's Run sets the latter
 * and the filter's Pause clears it. The frame counter survives a pause and returns to zero on
 * Stop, so picture and time stamps both follow from it. The pin answers which types it accepts,
 * and the thread asks it again for the format of the connected type before sending.
 */
#include "TestCamera.h"

#include "CameraPattern.h"

HRESULT MakeCameraType(const CameraFormat &format, CMediaType *pmt)
{
    const bool yuy2 = format.subtype == MEDIASUBTYPE_YUY2;
    pmt->InitMediaType();
    auto *pVih = reinterpret_cast<VIDEOINFOHEADER *>(pmt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    if (!pVih)
        return E_OUTOFMEMORY;
    BITMAPINFOHEADER &bih = pVih->bmiHeader;
    bih.biSize = sizeof(BITMAPINFOHEADER);
    bih.biWidth = format.width;
    bih.biHeight = format.height;
    bih.biPlanes = 1;
    bih.biBitCount = yuy2 ? 16 : 24;
    bih.biCompression = yuy2 ? MAKEFOURCC('Y', 'U', 'Y', '2') : BI_RGB;
    // RGB rows are padded to four bytes: a width of 322 needs 966 bytes and takes 968. YUY2 rows
    // are two bytes a pixel, without padding.
    bih.biSizeImage = static_cast<DWORD>(yuy2 ? format.width * 2 * format.height
                                              : qxtest::Rgb24Stride(format.width) * format.height);
    pVih->AvgTimePerFrame = format.frameTime;
    // The product needs 64 bits: 153600 bytes times 8 times 10000000 is far beyond 32. The frame
    // time is the divisor and must not be zero.
    pVih->dwBitRate = static_cast<DWORD>(bih.biSizeImage * 8ull * 10000000ull / format.frameTime);
    pmt->majortype = MEDIATYPE_Video;
    pmt->subtype = format.subtype;
    pmt->formattype = FORMAT_VideoInfo;
    pmt->bFixedSizeSamples = TRUE;
    pmt->bTemporalCompression = FALSE;
    pmt->lSampleSize = bih.biSizeImage;
    return S_OK;
}

// The result points into `formats` and is valid only as long as that vector is unchanged. The
// first match wins, the frame rate is not compared, and a negative height does not match a
// positive one.
const CameraFormat *FindCameraFormat(const std::vector<CameraFormat> &formats, const AM_MEDIA_TYPE &mt)
{
    if (mt.majortype != MEDIATYPE_Video || mt.formattype != FORMAT_VideoInfo ||
        !FormatBlockAtLeast(&mt, sizeof(VIDEOINFOHEADER)))
        return nullptr;
    const BITMAPINFOHEADER &bih = reinterpret_cast<const VIDEOINFOHEADER *>(mt.pbFormat)->bmiHeader;
    for (const CameraFormat &f : formats)
        if (f.subtype == mt.subtype && f.width == bih.biWidth && f.height == bih.biHeight)
            return &f;
    return nullptr;
}

CTestCamera::CTestCamera(const CLSID &clsid, std::vector<CameraFormat> formats, HRESULT *phr, bool silent)
    : CPushSource("Test camera", clsid, Pushing::WhileActive, phr)
    , m_Formats(std::move(formats))
    , m_bSilent(silent)
{
    AttachPin(std::make_unique<CCameraStream>(this, FilterLock(), phr));
}

CTestCamera::~CTestCamera()
{
    // The push thread uses this class's events, counter and overrides, so it has to end before
    // they are destroyed; the base destructor would come too late.
    StopStreaming();
}

STDMETHODIMP CTestCamera::NonDelegatingQueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_ISpecifyPropertyPages)
        return GetInterface(static_cast<ISpecifyPropertyPages *>(this), ppv);
    return CPushSource::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CTestCamera::GetPages(CAUUID *pPages)
{
    if (!pPages)
        return E_POINTER;
    // The caller frees this array, so it must come from the COM task allocator.
    pPages->pElems = static_cast<GUID *>(CoTaskMemAlloc(sizeof(GUID)));
    if (!pPages->pElems)
    {
        pPages->cElems = 0;
        return E_OUTOFMEMORY;
    }
    pPages->cElems = 1;
    pPages->pElems[0] = CLSID_QXTestCameraSettings;
    return S_OK;
}

STDMETHODIMP CTestCamera::Stop()
{
    HRESULT hr = CBaseFilter::Stop();
    // Cleared after the base's stop, because a thread finishing a frame would store k + 1 over an
    // earlier zero. The next run then starts at frame 0.
    m_nSent = 0;
    return hr;
}

// From running: the thread stops sending, without waiting for it. A frame it
// is delivering may be held by a paused renderer until the graph runs or stops.
STDMETHODIMP CTestCamera::Pause()
{
    m_evRunning.Reset();
    return CBaseFilter::Pause();
}

STDMETHODIMP CTestCamera::GetState(DWORD dwMilliSecsTimeout, FILTER_STATE *pState)
{
    HRESULT hr = CBaseFilter::GetState(dwMilliSecsTimeout, pState);
    // VFW_S_CANT_CUE is a success code, so the caller still gets the paused state but knows not to
    // wait for a first frame.
    return SUCCEEDED(hr) && *pState == State_Paused ? VFW_S_CANT_CUE : hr;
}

long CTestCamera::BufferSize() const
{
    return static_cast<long>(Output()->CurrentMediaType().lSampleSize);
}

void CTestCamera::OnStreamStart()
{
    // Both events are manual-reset and keep their state from the last run. A leftover stop would
    // end the new thread at once, and a leftover run would let it send while paused.
    m_evStop.Reset();
    m_evRunning.Reset();
}

bool CTestCamera::WaitForFrameTime(REFERENCE_TIME tFrame)
{
    for (;;)
    {
        REFERENCE_TIME now = 0;
        // Without a clock StreamTime fails and the frame goes out at once. A late frame is not
        // dropped either, so the source catches up.
        if (FAILED(StreamTime(now)) || now >= tFrame)
            return !m_evStop.Check();
        // Converts 100 ns units to milliseconds, plus one: 5000 units left would give 0 and make
        // the loop spin. The clock is read again after each wait, as it need not keep pace with
        // the wait's timer.
        const DWORD ms = static_cast<DWORD>((tFrame - now) / 10000) + 1;
        if (WaitForSingleObject(m_evStop, ms) == WAIT_OBJECT_0)
            return false;
    }
}

void CTestCamera::PushFrames()
{
    const CMediaType &mt = Output()->CurrentMediaType();
    const std::optional<CameraFormat> format = static_cast<CCameraStream *>(Output())->FormatOf(mt);
    if (!format || m_bSilent)
        return;
    const CameraFormat *pFormat = &*format;
    for (;;)
    {
        HANDLE waits[2] = {m_evStop, m_evRunning};
        // The stop event comes first because the lowest signalled index is reported, so stopping
        // wins when both are set.
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1)
            return;
        const uint64_t k = m_nSent.load();
        // Times follow from the frame number: at 400000 per frame, frame 3 runs from 1200000 to
        // 1600000.
        REFERENCE_TIME tStart = static_cast<REFERENCE_TIME>(k) * pFormat->frameTime;
        REFERENCE_TIME tStop = tStart + pFormat->frameTime;
        if (!WaitForFrameTime(tStart))
            return;
        IMediaSample *pSample = nullptr;
        if (FAILED(Output()->GetDeliveryBuffer(&pSample, nullptr, nullptr, 0)))
            return; // decommitted: the graph is stopping
        // Waiting for a buffer can take long, so a stop may have come meanwhile; the sample must
        // still go back to its allocator.
        if (m_evStop.Check())
        {
            pSample->Release();
            return;
        }
        BYTE *pData = nullptr;
        pSample->GetPointer(&pData);
        if (pFormat->subtype == MEDIASUBTYPE_YUY2)
            qxtest::RenderCameraYuy2(k, pFormat->width, pFormat->height, pData);
        else
            qxtest::RenderCameraRgb24(k, pFormat->width, pFormat->height, pData);
        pSample->SetActualDataLength(static_cast<long>(mt.lSampleSize));
        pSample->SetTime(&tStart, &tStop);
        pSample->SetSyncPoint(TRUE);
        // Only the first frame after a stop is marked; after a pause the count goes on and no
        // break is flagged.
        pSample->SetDiscontinuity(k == 0);
        const HRESULT hr = Output()->Deliver(pSample);
        pSample->Release();
        if (hr != S_OK)
            return; // downstream wants no more, or failed; a camera just stops sending
        // Counted only after downstream took the frame, so a refused one does not advance the
        // number.
        m_nSent = k + 1;
    }
}

CCameraStream::CCameraStream(CTestCamera *pCamera, CCritSec *pLock, HRESULT *phr)
    : CPushSourcePin(pCamera, pLock, phr, L"Capture")
    , m_pCamera(pCamera)
{
}

STDMETHODIMP CCameraStream::NonDelegatingQueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IKsPropertySet)
        return GetInterface(static_cast<IKsPropertySet *>(this), ppv);
    if (riid == IID_IAMStreamConfig)
        return GetInterface(static_cast<IAMStreamConfig *>(this), ppv);
    return CPushSourcePin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CCameraStream::CheckMediaType(const CMediaType *pmt)
{
    // A rate outside the format's range does not refuse the type; FormatOf then falls back to
    // another rate.
    return pmt && FormatOf(*pmt) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CCameraStream::GetMediaType(int iPosition, CMediaType *pmt)
{
    if (iPosition < 0)
        return E_INVALIDARG;
    // Once a format is chosen, the list shrinks to that single entry.
    if (m_Chosen)
        return iPosition == 0 ? MakeCameraType(*m_Chosen, pmt) : VFW_S_NO_MORE_ITEMS;
    if (static_cast<size_t>(iPosition) >= m_pCamera->Formats().size())
        return VFW_S_NO_MORE_ITEMS;
    return MakeCameraType(m_pCamera->Formats()[static_cast<size_t>(iPosition)], pmt);
}

HRESULT CCameraStream::Run(REFERENCE_TIME)
{
    // Releases the push thread from its wait; the event stays set, so it does not block again
    // between frames.
    m_pCamera->m_evRunning.Set();
    return S_OK;
}

STDMETHODIMP CCameraStream::Get(REFGUID guidPropSet, DWORD dwPropID, LPVOID, DWORD, LPVOID pPropData,
                                DWORD cbPropData, DWORD *pcbReturned)
{
    if (guidPropSet != AMPROPSETID_Pin)
        return E_PROP_SET_UNSUPPORTED;
    if (dwPropID != AMPROPERTY_PIN_CATEGORY)
        return E_PROP_ID_UNSUPPORTED;
    // The needed size is reported before the buffer is checked, so a caller may pass a null buffer
    // to ask for it, or learn it from a call whose buffer was too small.
    if (pcbReturned)
        *pcbReturned = sizeof(GUID);
    if (!pPropData)
        return pcbReturned ? S_OK : E_POINTER;
    if (cbPropData < sizeof(GUID))
        return E_UNEXPECTED;
    *static_cast<GUID *>(pPropData) = PIN_CATEGORY_CAPTURE;
    return S_OK;
}

STDMETHODIMP CCameraStream::QuerySupported(REFGUID guidPropSet, DWORD dwPropID, DWORD *pTypeSupport)
{
    if (guidPropSet != AMPROPSETID_Pin)
        return E_PROP_SET_UNSUPPORTED;
    if (dwPropID != AMPROPERTY_PIN_CATEGORY)
        return E_PROP_ID_UNSUPPORTED;
    // Only reading is announced, in keeping with Set, which answers E_NOTIMPL.
    if (pTypeSupport)
        *pTypeSupport = KSPROPERTY_SUPPORT_GET;
    return S_OK;
}
