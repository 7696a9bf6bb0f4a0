// The QUOR Video Add filter: integrates consecutive RGB24 or gray RGB8 frames
// (batch or sliding window) on the transform base, with its control and
// persistence interfaces.
#pragma once

#include "DualDispatch.h"
#include "FrameIntegrator.h"
#include "PersistStream.h"
#include "ProcTransformFilter.h"
#include "ProcTransformInputPin.h"
#include "ProcTransformOutputPin.h"
#include "QXVAddInterfaces.h"

// Connects the transform base, which handles pins and samples, to the frame integrator, which
// holds the settings record and combines the frames. Receive passes media samples to the
// integrator; when it wants a frame delivered, it calls back through the private IIntegratorHost,
// and that call continues in the base's Receive. Transform then has the integrator fill the output
// buffer. StartStreaming must give the integrator the frame size beforehand, and StopStreaming
// ends the integration. The control interfaces and the stream persistence work on that same
// settings record.
class CVideoAddFilter
    : public CProcTransformFilter
    , public CPersistStream
    , public IQXVAdd
    , public ISpecifyPropertyPages
    , public IQXFilterTitle
    , public CDualInterface<IQXVAddDisp>
    , public CDualInterface<IQXProcessorControl>
    , public qx::CFrameIntegrator
    , private qx::IIntegratorHost
{
  public:
    // Null means out of memory. A constructor failure still returns an object and shows only in
    // *phr, so check both.
    static CUnknown *CreateInstance(LPUNKNOWN pUnk, HRESULT *phr);

    // If the locks are not ready, it returns before reading the stored settings. Otherwise these
    // are brought into range before the integrator receives them.
    CVideoAddFilter(const char *pName, LPUNKNOWN pUnk, HRESULT *phr);
    ~CVideoAddFilter() override;

    // Many of the bases bring their own IUnknown; this gives them one shared set of methods that
    // delegates to the owning object.
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override;

    // IPersist (served for IBaseFilter and IPersistStream alike)
    STDMETHODIMP GetClassID(CLSID *pClsID) override;

    // CProcTransformFilter
    HRESULT Transform(IMediaSample *pIn, IMediaSample *pOut) override;
    HRESULT CheckInputType(const CMediaType *mtIn) override;
    // Identical bitmap headers pass. A differing header is refused while the input still has the
    // current size; at a new size the connected downstream pin decides. At a current 640 x 480, an
    // input of 1280 x 720 is put to that pin.
    HRESULT CheckTransform(const CMediaType *mtIn, const CMediaType *mtOut) override;
    HRESULT DecideBufferSize(IMemAllocator *pAlloc, ALLOCATOR_PROPERTIES *pProperties) override;
    // Offers one type, at position 0: the input's connection type with empty source and target
    // rectangles. Later positions return VFW_S_NO_MORE_ITEMS, a success code, so test for S_OK.
    HRESULT GetMediaType(int iPosition, CMediaType *pMediaType) override;
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;
    // An input type that differs from the connected output's type reconnects the output before
    // returning, which can stop the graph and run it again.
    HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType *pmt) override;
    HRESULT Receive(IMediaSample *pSample) override;

    // IQXVAdd
    STDMETHODIMP GetAddAttributes(_ADDATTRIBUTES *pAddAttributes) override;
    STDMETHODIMP SetAddAttributes(_ADDATTRIBUTES AddAttributes) override;
    STDMETHODIMP IsQUORInputPinConnected() override;
    STDMETHODIMP IsQUOROutputPinConnected() override;
    STDMETHODIMP GetIODimensions(LONG *plInWidth, LONG *plInHeight, LONG *plOutWidth,
                                 LONG *plOutHeight) override;
    STDMETHODIMP GetIOBitCount(int *plInBits, int *plOutBits) override;

    // ISpecifyPropertyPages
    STDMETHODIMP GetPages(CAUUID *pPages) override;

    // IQXFilterTitle (and IQXProcessorControl)
    STDMETHODIMP GetFilterTitle(BSTR *pbstrTitle) override;

    // IQXVAddDisp
    STDMETHODIMP get_Enabled(VARIANT_BOOL *pVal) override;
    STDMETHODIMP put_Enabled(VARIANT_BOOL newVal) override;
    STDMETHODIMP get_PreserveFrameRate(VARIANT_BOOL *pVal) override;
    STDMETHODIMP put_PreserveFrameRate(VARIANT_BOOL newVal) override;
    STDMETHODIMP get_Average(VARIANT_BOOL *pVal) override;
    STDMETHODIMP put_Average(VARIANT_BOOL newVal) override;
    STDMETHODIMP get_Frames(int *pVal) override;
    STDMETHODIMP put_Frames(int newVal) override;
    STDMETHODIMP GetFrameFactor(int index, int *pVal) override;
    STDMETHODIMP SetFrameFactor(int index, int newVal) override;
    STDMETHODIMP get_IsQUORInputPinConnected(VARIANT_BOOL *pVal) override;
    STDMETHODIMP get_IsQUOROutputPinConnected(VARIANT_BOOL *pVal) override;
    STDMETHODIMP get_InWidth(LONG *pVal) override;
    STDMETHODIMP get_InHeight(LONG *pVal) override;
    STDMETHODIMP get_OutWidth(LONG *pVal) override;
    STDMETHODIMP get_OutHeight(LONG *pVal) override;
    STDMETHODIMP get_InBits(LONG *pVal) override;
    STDMETHODIMP get_OutBits(LONG *pVal) override;

    // IQXProcessorControl
    STDMETHODIMP SaveSettingsToFile(BSTR bstrFileName) override;
    STDMETHODIMP LoadSettingsFromFile(BSTR bstrFileName) override;
    // Hides the free function of the same name inside the class, so the constructor has to write
    // ::LoadSettingsFromRegistry to reach it.
    STDMETHODIMP LoadSettingsFromRegistry() override;
    STDMETHODIMP SaveSettingsToRegistry() override;
    STDMETHODIMP SetSettings(_ADDSETTINGS *pSettings) override;
    STDMETHODIMP GetSettings(_ADDSETTINGS *pSettings, LONG *pSize) override;
    STDMETHODIMP GetGraphState(LONG *pState) override;
    STDMETHODIMP GetInputPinCount(LONG *pCount) override;
    STDMETHODIMP GetOutputPinCount(LONG *pCount) override;
    STDMETHODIMP GetInputPinName(LONG nIndex, BSTR *pbstrName) override;
    STDMETHODIMP GetOutputPinName(LONG nIndex, BSTR *pbstrName) override;
    STDMETHODIMP IsInputPinConnected(LONG nIndex, VARIANT_BOOL *pbConnected) override;
    STDMETHODIMP IsOutputPinConnected(LONG nIndex, VARIANT_BOOL *pbConnected) override;
    STDMETHODIMP GetInputPinFlag(LONG nIndex, LONG *pFlag) override;
    STDMETHODIMP GetOutputPinFlag(LONG nIndex, LONG *pFlag) override;
    STDMETHODIMP GetInputWidth(LONG nIndex, LONG *pValue) override;
    STDMETHODIMP GetInputHeight(LONG nIndex, LONG *pValue) override;
    STDMETHODIMP GetOutputWidth(LONG nIndex, LONG *pValue) override;
    STDMETHODIMP GetOutputHeight(LONG nIndex, LONG *pValue) override;
    STDMETHODIMP GetInputBitCount(LONG nIndex, LONG *pValue) override;
    STDMETHODIMP GetOutputBitCount(LONG nIndex, LONG *pValue) override;
    STDMETHODIMP Reserved1(LONG lParam1, LONG lParam2) override;
    STDMETHODIMP Reserved2(LONG lParam1, LONG lParam2) override;
    STDMETHODIMP Reserved3(LONG lParam1, LONG lParam2) override;
    STDMETHODIMP Reserved4(LONG lParam1, LONG lParam2) override;

  protected:
    // CPersistStream: the 60 bytes of the record after the version header.
    HRESULT WriteToStream(IStream *pStream) override;
    HRESULT ReadFromStream(IStream *pStream) override;
    // Must equal what WriteToStream writes; the version header is not counted.
    int SizeMax() override { return sizeof(_ADDATTRIBUTES); }

  private:
    // qx::IIntegratorHost
    qx::IntegratorFilterState GetIntegratorFilterState() const override;
    int32_t GetIntegratorGraphState() override;
    qx::FrameGeometry GetIntegratorGeometry() const override;
    // The pointer must have started as an IMediaSample pointer, because it is cast straight back.
    // The base's Receive is called by its qualified name; the override would send the sample into
    // the integrator again.
    qx::HResult DeliverIntegratedFrame(void *pInputSample) override;
    void OnIntegratorFrameDropped() override;

    // The bitmap header of a pin's connection type, or null when the pin does
    // not exist or is not connected.
    static const BITMAPINFOHEADER *ConnectedHeader(const CBasePin *pPin);
    // A property write: read the record, change one field, apply it all.
    template <class Change> HRESULT ChangeAttributes(Change change);
    // The format-change reconnection of SetMediaType.
    HRESULT ReconnectOutput();
    // Needs a stopped graph. The peer is asked about the new type before either end is
    // disconnected, and if no type can be offered, the old connection stays untouched.
    HRESULT ReconnectOutputTo(IFilterGraph *graph, IGraphBuilder *builder, IPin *peer);

    // Set once the stored settings are read; only then are they written back.
    bool m_bSettingsLoaded = false;
};
