#include "VideoAddFilter.h"

#include <cstring>
#include <new>

#include "ComPtr.h"
#include "QXVAddGuids.h"
#include "SettingsRegistry.h"

namespace
{

constexpr ULONG kVideoInfoSize = sizeof(VIDEOINFOHEADER); // 88

const VIDEOINFOHEADER *VideoInfoOf(const AM_MEDIA_TYPE *pmt)
{
    if (!pmt || !IsEqualGUID(pmt->formattype, FORMAT_VideoInfo))
        return nullptr;
    return reinterpret_cast<const VIDEOINFOHEADER *>(FormatBlockAtLeast(pmt, kVideoInfoSize));
}

// Bytes of one frame of a type: the integrator's calculation; 0 for a frame
// that no media sample can carry.
uint32_t FrameSizeOf(const BITMAPINFOHEADER &bmi)
{
    return qx::FrameSize(bmi.biWidth, bmi.biHeight, bmi.biBitCount);
}

} // namespace

CUnknown *CVideoAddFilter::CreateInstance(LPUNKNOWN pUnk, HRESULT *phr)
{
    CVideoAddFilter *filter = new (std::nothrow) CVideoAddFilter("QUOR Video Add Filter", pUnk, phr);
    if (!filter && phr)
        *phr = E_OUTOFMEMORY;
    return filter;
}

CVideoAddFilter::CVideoAddFilter(const char *pName, LPUNKNOWN pUnk, HRESULT *phr)
    : CProcTransformFilter(pName, pUnk, CLSID_QXVAdd, phr)
    , CPersistStream(pUnk, phr)
    , CDualInterface<IQXVAddDisp>(IID_IQXVAddDisp)
    , CDualInterface<IQXProcessorControl>(IID_IQXProcessorControl)
    , qx::CFrameIntegrator(*static_cast<qx::IIntegratorHost *>(this))
{
    if (!LocksReady())
    {
        if (phr && SUCCEEDED(*phr))
            *phr = E_OUTOFMEMORY;
        return;
    }
    // Stored values outside the ranges the integrator relies on are brought
    // into range as the apply operation would.
    _ADDATTRIBUTES stored = ::LoadSettingsFromRegistry();
    qx::BringIntoRange(stored);
    InitAddAttributes(stored);
    m_bSettingsLoaded = true;
}

CVideoAddFilter::~CVideoAddFilter()
{
    // A filter whose creation failed before it read the stored settings
    // leaves them as they are.
    if (m_bSettingsLoaded)
        ::SaveSettingsToRegistry(ReadAddAttributesDirect());
}

STDMETHODIMP CVideoAddFilter::NonDelegatingQueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IQXFilterTitle))
        return GetInterface(static_cast<IQXFilterTitle *>(this), ppv);
    if (IsEqualIID(riid, IID_IQXVAdd))
        return GetInterface(static_cast<IQXVAdd *>(this), ppv);
    if (IsEqualIID(riid, IID_IQXVAddDisp) || IsEqualIID(riid, IID_IDispatch))
        return GetInterface(static_cast<IQXVAddDisp *>(this), ppv);
    if (IsEqualIID(riid, IID_IPersistStream))
        return GetInterface(static_cast<IPersistStream *>(this), ppv);
    if (IsEqualIID(riid, IID_IQXProcessorControl))
        return GetInterface(static_cast<IQXProcessorControl *>(this), ppv);
    if (IsEqualIID(riid, IID_ISpecifyPropertyPages))
        return GetInterface(static_cast<ISpecifyPropertyPages *>(this), ppv);
    return CProcTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CVideoAddFilter::GetClassID(CLSID *pClsID)
{
    return CBaseFilter::GetClassID(pClsID);
}

// Media types ---------------------------------------------------------------

HRESULT CVideoAddFilter::CheckInputType(const CMediaType *mtIn)
{
    if (!mtIn || !IsEqualGUID(mtIn->majortype, MEDIATYPE_Video))
        return VFW_E_TYPE_NOT_ACCEPTED;
    const VIDEOINFOHEADER *vih = VideoInfoOf(mtIn);
    if (!vih)
        return VFW_E_TYPE_NOT_ACCEPTED;
    const BITMAPINFOHEADER &bmi = vih->bmiHeader;
    // Geometry that no frame buffer can hold is refused before anything uses it.
    if (bmi.biSize < sizeof(BITMAPINFOHEADER) || bmi.biWidth <= 0 || bmi.biHeight == 0 ||
        bmi.biHeight == LONG_MIN || bmi.biCompression != BI_RGB)
        return VFW_E_TYPE_NOT_ACCEPTED;
    // Buffer sizes and data lengths are signed 32-bit: a larger frame cannot
    // be requested from an allocator nor carried by a sample.
    if (FrameSizeOf(bmi) == 0)
        return VFW_E_TYPE_NOT_ACCEPTED;

    if (IsEqualGUID(mtIn->subtype, MEDIASUBTYPE_RGB24))
        return bmi.biBitCount == 24 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    if (IsEqualGUID(mtIn->subtype, MEDIASUBTYPE_RGB8))
    {
        if (bmi.biBitCount != 8 || bmi.biClrUsed > 256)
            return VFW_E_TYPE_NOT_ACCEPTED;
        return IsGrayPalette(mtIn) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CVideoAddFilter::CheckTransform(const CMediaType *mtIn, const CMediaType *mtOut)
{
    HRESULT hr = CheckInputType(mtIn);
    if (hr != S_OK)
        return hr;
    if (!mtOut || !IsEqualGUID(mtOut->formattype, FORMAT_VideoInfo))
        return E_INVALIDARG;
    if (!IsEqualGUID(mtOut->subtype, MEDIASUBTYPE_RGB24) && !IsEqualGUID(mtOut->subtype, MEDIASUBTYPE_RGB8))
        return E_FAIL;
    const VIDEOINFOHEADER *in = VideoInfoOf(mtIn);
    const VIDEOINFOHEADER *out = VideoInfoOf(mtOut);
    if (!in || !out)
        return E_INVALIDARG;
    if (std::memcmp(&in->bmiHeader, &out->bmiHeader, sizeof(BITMAPINFOHEADER)) == 0)
        return S_OK;
    // At an unchanged size no other format is accepted.
    if (in->bmiHeader.biWidth == m_nWidth && in->bmiHeader.biHeight == m_nHeight)
        return E_INVALIDARG;
    // The input size changes: the downstream pin decides.
    IPin *peer = m_pOutputPin ? m_pOutputPin->GetConnected() : nullptr;
    if (!peer)
        return S_OK;
    return peer->QueryAccept(mtIn) == S_OK ? S_OK : E_INVALIDARG;
}

HRESULT CVideoAddFilter::GetMediaType(int iPosition, CMediaType *pMediaType)
{
    // Held while the input's connection type is copied.
    CAutoLock lock(&m_csFilterLock);
    if (iPosition < 0)
        return E_INVALIDARG;
    if (iPosition > 0)
        return VFW_S_NO_MORE_ITEMS;
    if (!pMediaType || !m_pInputPin || !m_pInputPin->IsConnected())
        return E_UNEXPECTED;
    HRESULT hr = pMediaType->Set(m_pInputPin->CurrentMediaType());
    if (FAILED(hr))
        return hr;
    VIDEOINFOHEADER *vih = reinterpret_cast<VIDEOINFOHEADER *>(
        const_cast<BYTE *>(FormatBlockAtLeast(pMediaType, kVideoInfoSize)));
    if (!vih)
        return E_UNEXPECTED;
    SetRectEmpty(&vih->rcSource);
    SetRectEmpty(&vih->rcTarget);
    pMediaType->lSampleSize = vih->bmiHeader.biSizeImage;
    return S_OK;
}

HRESULT CVideoAddFilter::DecideBufferSize(IMemAllocator *pAlloc, ALLOCATOR_PROPERTIES *pProperties)
{
    if (!m_pInputPin || !m_pInputPin->IsConnected())
        return E_UNEXPECTED;
    if (!pAlloc || !pProperties)
        return E_POINTER;
    const VIDEOINFOHEADER *vih = VideoInfoOf(&m_pInputPin->CurrentMediaType());
    if (!vih)
        return E_UNEXPECTED;
    const uint32_t frameSize = FrameSizeOf(vih->bmiHeader);
    if (frameSize == 0)
        return VFW_E_TYPE_NOT_ACCEPTED;
    pProperties->cBuffers = 1;
    pProperties->cbBuffer = static_cast<LONG>(frameSize); // at most kMaxFrameSize
    ALLOCATOR_PROPERTIES actual = {};
    HRESULT hr = pAlloc->SetProperties(pProperties, &actual);
    if (FAILED(hr))
        return hr;
    if (actual.cBuffers < pProperties->cBuffers || actual.cbBuffer < pProperties->cbBuffer)
        return E_FAIL;
    return S_OK;
}

HRESULT CVideoAddFilter::SetMediaType(PIN_DIRECTION direction, const CMediaType *pmt)
{
    const bool formatChange = direction == PINDIR_INPUT && pmt && m_pOutputPin &&
                              m_pOutputPin->IsConnected() &&
                              !MediaTypesEqual(*pmt, m_pOutputPin->CurrentMediaType());
    HRESULT hr = CProcTransformFilter::SetMediaType(direction, pmt);
    if (!formatChange)
        return hr;
    return ReconnectOutput();
}

// A new input type while the output is connected: the output must carry it
// too. The graph's Reconnect is no help here: on Windows it reconnects later,
// on a thread of its own, and cannot report a failure, while this operation
// runs the graph again at once. So a streaming graph is stopped, the output is
// reconnected here, before returning, and the graph runs again.
HRESULT CVideoAddFilter::ReconnectOutput()
{
    IFilterGraph *graph = GetFilterGraph();
    CComPtr<IGraphBuilder> builder;
    CComPtr<IMediaControl> control;
    if (graph && SUCCEEDED(builder.QueryFrom(graph, IID_IGraphBuilder)))
        control.QueryFrom(builder.Get(), IID_IMediaControl);
    bool stoppedHere = false;
    if (!IsStopped() && control)
    {
        control->Stop();
        stoppedHere = true;
    }

    HRESULT hr = S_OK;
    CComPtr<IPin> peer = m_pOutputPin->GetConnected();
    if (peer && !graph)
        hr = S_FALSE; // outside a graph nothing can reconnect the output
    else if (peer && !IsStopped())
        hr = VFW_E_NOT_STOPPED; // the graph could not be stopped: the connection stays
    else if (peer)
        hr = ReconnectOutputTo(graph, builder, peer);

    if (stoppedHere)
        control->Run();
    return hr;
}

// On a stopped graph: both ends disconnected, then connected again directly
// with the type the output offers now if the downstream pin accepts it, else
// through the graph builder, which may put a converter in between.
HRESULT CVideoAddFilter::ReconnectOutputTo(IFilterGraph *graph, IGraphBuilder *builder, IPin *peer)
{
    CMediaType offered;
    HRESULT hr = GetMediaType(0, &offered);
    if (FAILED(hr))
        return hr;
    // Asked first, while still connected, as the graph's own reconnection asks.
    const bool accepted = peer->QueryAccept(&offered) == S_OK;
    IPin *output = static_cast<IPin *>(m_pOutputPin);
    graph->Disconnect(peer);
    graph->Disconnect(output);
    if (accepted)
        hr = graph->ConnectDirect(output, peer, &offered);
    if (!m_pOutputPin->IsConnected())
        hr = builder ? builder->Connect(output, peer) : S_FALSE;
    return hr;
}

// Streaming -----------------------------------------------------------------

HRESULT CVideoAddFilter::StartStreaming()
{
    const bool connected = m_pInputPin && m_pInputPin->IsConnected();
    size_t frameSize = 0;
    if (connected)
    {
        const VIDEOINFOHEADER *vih = VideoInfoOf(&m_pInputPin->CurrentMediaType());
        if (!vih)
            return E_UNEXPECTED;
        frameSize = FrameSizeOf(vih->bmiHeader);
    }
    return StartIntegration(connected, frameSize);
}

HRESULT CVideoAddFilter::StopStreaming()
{
    StopIntegration();
    return S_OK;
}

HRESULT CVideoAddFilter::Receive(IMediaSample *pSample)
{
    // Samples of other streams are handed on unchanged by the delivery step;
    // they never enter the integration.
    if (m_pInputPin->SampleProps()->dwStreamId != AM_STREAM_MEDIA)
        return CProcTransformFilter::Receive(pSample);
    BYTE *pIn = nullptr;
    HRESULT hr = pSample->GetPointer(&pIn);
    if (FAILED(hr))
        return hr;
    const LONG length = pSample->GetActualDataLength();
    return CFrameIntegrator::Receive(pSample, pIn, length > 0 ? static_cast<size_t>(length) : 0);
}

HRESULT CVideoAddFilter::Transform(IMediaSample *pIn, IMediaSample *pOut)
{
    BYTE *in = nullptr;
    BYTE *out = nullptr;
    HRESULT hr = pIn->GetPointer(&in);
    if (SUCCEEDED(hr))
        hr = pOut->GetPointer(&out);
    if (FAILED(hr))
        return hr;
    const LONG inLength = pIn->GetActualDataLength();
    const LONG outSize = pOut->GetSize();
    // The length comes back from the integrator, which owns the frame size
    // under its own lock; it is one frame, at most outSize.
    size_t filled = 0;
    hr = CFrameIntegrator::Transform(in, inLength > 0 ? static_cast<size_t>(inLength) : 0, out,
                                     outSize > 0 ? static_cast<size_t>(outSize) : 0, &filled);
    if (SUCCEEDED(hr))
        hr = pOut->SetActualDataLength(static_cast<LONG>(filled));
    return hr;
}

// qx::IIntegratorHost ---------------------------------------------------------

qx::IntegratorFilterState CVideoAddFilter::GetIntegratorFilterState() const
{
    switch (m_State)
    {
    case State_Running:
        return qx::IntegratorFilterState::Running;
    case State_Paused:
        return qx::IntegratorFilterState::Paused;
    default:
        return qx::IntegratorFilterState::Stopped;
    }
}

int32_t CVideoAddFilter::GetIntegratorGraphState()
{
    return QueryGraphState();
}

qx::FrameGeometry CVideoAddFilter::GetIntegratorGeometry() const
{
    return {m_nWidth, m_nHeight, static_cast<int32_t>(m_nBitCount)};
}

qx::HResult CVideoAddFilter::DeliverIntegratedFrame(void *pInputSample)
{
    return CProcTransformFilter::Receive(static_cast<IMediaSample *>(pInputSample));
}

void CVideoAddFilter::OnIntegratorFrameDropped()
{
    // The next output buffer is requested as following a skipped frame.
    m_bFrameSkipped = TRUE;
}
