// The control interfaces of the Video Add filter: IQXVAdd, IQXVAddDisp,
// IQXFilterTitle, ISpecifyPropertyPages and the stream persistence.
#include "VideoAddFilter.h"

#include "QXVAddGuids.h"

namespace
{

// Gives callers the filter's settings and connection facts, and moves the settings to and from a
// stream. The settings travel as one whole _ADDATTRIBUTES record held by the integrator: a
// property read copies the record and picks one field, while a property write goes through
// ChangeAttributes, which copies, edits and applies it. Sizes and bit depths are not part of that
// record; they are looked up in the pins' connection types at the time of the call, through
// ConnectedHeader. The stream methods write and read the record as raw bytes, so its memory layout
// is also the stored format.
const HRESULT kStreamEnded = HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);

// Automation's true is -1, not 1, so a flag cannot be handed out as it is stored: 1 becomes -1,
// and 0 stays 0.
VARIANT_BOOL ToVariantBool(LONG value)
{
    return value ? VARIANT_TRUE : VARIANT_FALSE;
}

} // namespace

// The result points into the pin's own media type and is not a copy, so read it at once and do not
// keep it past a change of the connection.
const BITMAPINFOHEADER *CVideoAddFilter::ConnectedHeader(const CBasePin *pPin)
{
    if (!pPin || !pPin->IsConnected())
        return nullptr;
    const AM_MEDIA_TYPE &mt = pPin->CurrentMediaType();
    // The cast below is valid only for this format type; a connection with another one is reported
    // like no connection at all.
    if (!IsEqualGUID(mt.formattype, FORMAT_VideoInfo))
        return nullptr;
    const BYTE *format = FormatBlockAtLeast(&mt, sizeof(VIDEOINFOHEADER));
    return format ? &reinterpret_cast<const VIDEOINFOHEADER *>(format)->bmiHeader : nullptr;
}

// IQXVAdd ---------------------------------------------------------------------

STDMETHODIMP CVideoAddFilter::GetAddAttributes(_ADDATTRIBUTES *pAddAttributes)
{
    // The class name in front is needed: an unqualified call would find this override again and
    // recurse without end.
    return CFrameIntegrator::GetAddAttributes(pAddAttributes);
}

STDMETHODIMP CVideoAddFilter::SetAddAttributes(_ADDATTRIBUTES AddAttributes)
{
    return CFrameIntegrator::SetAddAttributes(AddAttributes);
}

STDMETHODIMP CVideoAddFilter::IsQUORInputPinConnected()
{
    // Both answers are success codes, so a caller has to compare with S_OK; SUCCEEDED is true for
    // either.
    return m_pInputPin && m_pInputPin->IsConnected() ? S_OK : S_FALSE;
}

STDMETHODIMP CVideoAddFilter::IsQUOROutputPinConnected()
{
    return m_pOutputPin && m_pOutputPin->IsConnected() ? S_OK : S_FALSE;
}

STDMETHODIMP CVideoAddFilter::GetIODimensions(LONG *plInWidth, LONG *plInHeight, LONG *plOutWidth,
                                              LONG *plOutHeight)
{
    // The two ends are looked up separately, so one may give real values while the other gives -1.
    // Null out pointers are skipped, which lets a caller ask for a single value. Heights keep
    // their sign: a top-down input of 480 rows reports -480.
    const BITMAPINFOHEADER *in = ConnectedHeader(m_pInputPin);
    const BITMAPINFOHEADER *out = ConnectedHeader(m_pOutputPin);
    if (plInWidth)
        *plInWidth = in ? in->biWidth : -1;
    if (plInHeight)
        *plInHeight = in ? in->biHeight : -1;
    if (plOutWidth)
        *plOutWidth = out ? out->biWidth : -1;
    if (plOutHeight)
        *plOutHeight = out ? out->biHeight : -1;
    return S_OK;
}

STDMETHODIMP CVideoAddFilter::GetIOBitCount(int *plInBits, int *plOutBits)
{
    const BITMAPINFOHEADER *in = ConnectedHeader(m_pInputPin);
    const BITMAPINFOHEADER *out = ConnectedHeader(m_pOutputPin);
    if (plInBits)
        *plInBits = in ? in->biBitCount : -1;
    if (plOutBits)
        *plOutBits = out ? out->biBitCount : -1;
    return S_OK;
}

// ISpecifyPropertyPages and IQXFilterTitle ------------------------------------

STDMETHODIMP CVideoAddFilter::GetPages(CAUUID *pPages)
{
    if (!pPages)
        return E_POINTER;
    // The count stays 0 until the array exists, so a failed allocation leaves an empty list
    // behind. On success the caller owns the array and releases it with CoTaskMemFree.
    pPages->cElems = 0;
    pPages->pElems = static_cast<GUID *>(CoTaskMemAlloc(2 * sizeof(GUID)));
    if (!pPages->pElems)
        return E_OUTOFMEMORY;
    pPages->pElems[0] = CLSID_QXVAddSettingsPage;
    pPages->pElems[1] = CLSID_QXAboutPage;
    pPages->cElems = 2;
    return S_OK;
}

STDMETHODIMP CVideoAddFilter::GetFilterTitle(BSTR *pbstrTitle)
{
    if (!pbstrTitle)
        return E_POINTER;
    *pbstrTitle = SysAllocString(kQXVAddFilterTitle);
    // SysAllocString reports failure only by returning null. The string belongs to the caller, who
    // releases it with SysFreeString.
    return *pbstrTitle ? S_OK : E_OUTOFMEMORY;
}

// IQXVAddDisp -----------------------------------------------------------------

template <class Change> HRESULT CVideoAddFilter::ChangeAttributes(Change change)
{
    // The change works on this local copy, so nothing reaches the integrator until
    // SetAddAttributes at the end.
    _ADDATTRIBUTES a;
    HRESULT hr = GetAddAttributes(&a);
    if (FAILED(hr))
        return hr;
    // A change can refuse by returning a failure: SetFrameFactor with index -1 ends here with
    // E_INVALIDARG and the settings stay as they were.
    hr = change(a);
    if (FAILED(hr))
        return hr;
    return SetAddAttributes(a);
}

// Generates the getter and setter of one flag. The setter reduces any nonzero value to 1 and the
// getter widens it again, so writing VARIANT_TRUE (-1) stores 1 and reads back as -1.
#define QX_BOOL_PROPERTY(Name, field)                                                                        \
    STDMETHODIMP CVideoAddFilter::get_##Name(VARIANT_BOOL *pVal)                                             \
    {                                                                                                        \
        if (!pVal)                                                                                           \
            return E_POINTER;                                                                                \
        _ADDATTRIBUTES a;                                                                                    \
        const HRESULT hr = GetAddAttributes(&a);                                                             \
        if (FAILED(hr))                                                                                      \
            return hr;                                                                                       \
        *pVal = ToVariantBool(a.field);                                                                      \
        return S_OK;                                                                                         \
    }                                                                                                        \
    STDMETHODIMP CVideoAddFilter::put_##Name(VARIANT_BOOL newVal)                                            \
    {                                                                                                        \
        return ChangeAttributes([newVal](_ADDATTRIBUTES &a) {                                                \
            a.field = newVal ? 1 : 0;                                                                        \
            return S_OK;                                                                                     \
        });                                                                                                  \
    }

QX_BOOL_PROPERTY(Enabled, bEnable)
QX_BOOL_PROPERTY(PreserveFrameRate, bPreserveFrameRate)
QX_BOOL_PROPERTY(Average, bAverage)
#undef QX_BOOL_PROPERTY

STDMETHODIMP CVideoAddFilter::get_Frames(int *pVal)
{
    if (!pVal)
        return E_POINTER;
    _ADDATTRIBUTES a;
    const HRESULT hr = GetAddAttributes(&a);
    if (FAILED(hr))
        return hr;
    *pVal = a.nFrames;
    return S_OK;
}

STDMETHODIMP CVideoAddFilter::put_Frames(int newVal)
{
    // Stored as given; the apply operation ignores a count outside 2..10.
    return ChangeAttributes([newVal](_ADDATTRIBUTES &a) {
        a.nFrames = newVal;
        return S_OK;
    });
}

STDMETHODIMP CVideoAddFilter::GetFrameFactor(int index, int *pVal)
{
    if (!pVal)
        return E_POINTER;
    // Checked before the index touches the array; valid slots run from 0 to kFactorSlots - 1. On
    // failure *pVal is left unwritten.
    if (index < 0 || index >= qx::kFactorSlots)
        return E_INVALIDARG;
    _ADDATTRIBUTES a;
    const HRESULT hr = GetAddAttributes(&a);
    if (FAILED(hr))
        return hr;
    *pVal = a.nFactors[index];
    return S_OK;
}

STDMETHODIMP CVideoAddFilter::SetFrameFactor(int index, int newVal)
{
    return ChangeAttributes([index, newVal](_ADDATTRIBUTES &a) {
        // Checked inside the change, so a bad index returns before SetAddAttributes is reached.
        if (index < 0 || index >= qx::kFactorSlots)
            return E_INVALIDARG;
        // An out-of-range factor is clamped, not refused: anything above kMaxFactor is stored as
        // kMaxFactor and the call still succeeds. Read the slot back to learn the value in force.
        a.nFactors[index] = qx::ClampInt(newVal, qx::kMinFactor, qx::kMaxFactor);
        return S_OK;
    });
}

STDMETHODIMP CVideoAddFilter::get_IsQUORInputPinConnected(VARIANT_BOOL *pVal)
{
    if (!pVal)
        return E_POINTER;
    // Without a pin object *pVal is not written, so use the value only after S_OK. An existing but
    // unconnected pin does give S_OK, with VARIANT_FALSE.
    if (!m_pInputPin)
        return S_FALSE;
    *pVal = ToVariantBool(m_pInputPin->IsConnected());
    return S_OK;
}

STDMETHODIMP CVideoAddFilter::get_IsQUOROutputPinConnected(VARIANT_BOOL *pVal)
{
    if (!pVal)
        return E_POINTER;
    if (!m_pOutputPin)
        return S_FALSE;
    *pVal = ToVariantBool(m_pOutputPin->IsConnected());
    return S_OK;
}

// The expression is pasted in as text and refers to the local variable bmi declared in the body,
// so that name must not change on one side alone. It is evaluated only when bmi is not null.
#define QX_PIN_PROPERTY(Name, pin, expression)                                                               \
    STDMETHODIMP CVideoAddFilter::get_##Name(LONG *pVal)                                                     \
    {                                                                                                        \
        if (!pVal)                                                                                           \
            return E_POINTER;                                                                                \
        const BITMAPINFOHEADER *bmi = ConnectedHeader(pin);                                                  \
        *pVal = bmi ? static_cast<LONG>(expression) : -1;                                                    \
        return S_OK;                                                                                         \
    }

// With a 640 x 480 RGB24 input connected, InWidth gives 640, InHeight 480 and InBits 24; once
// disconnected, all three give -1 with S_OK.
QX_PIN_PROPERTY(InWidth, m_pInputPin, bmi->biWidth)
QX_PIN_PROPERTY(InHeight, m_pInputPin, bmi->biHeight)
QX_PIN_PROPERTY(OutWidth, m_pOutputPin, bmi->biWidth)
QX_PIN_PROPERTY(OutHeight, m_pOutputPin, bmi->biHeight)
QX_PIN_PROPERTY(InBits, m_pInputPin, bmi->biBitCount)
QX_PIN_PROPERTY(OutBits, m_pOutputPin, bmi->biBitCount)
#undef QX_PIN_PROPERTY

// IPersistStream data -----------------------------------------------------------

HRESULT CVideoAddFilter::WriteToStream(IStream *pStream)
{
    // Fetched before anything is written, so a failure here adds no bytes to the stream.
    _ADDATTRIBUTES a;
    HRESULT hr = GetAddAttributes(&a);
    if (FAILED(hr))
        return hr;
    return pStream->Write(&a, sizeof(a), nullptr);
}

HRESULT CVideoAddFilter::ReadFromStream(IStream *pStream)
{
    _ADDATTRIBUTES a;
    ULONG read = 0;
    // A stream may return a success code for fewer bytes than requested, so the count has to be
    // checked as well as the result.
    const HRESULT hr = pStream->Read(&a, sizeof(a), &read);
    if (FAILED(hr))
        return hr;
    // A record cut short loads nothing, and says so.
    if (read != sizeof(a))
        return kStreamEnded;
    // Applied as a whole through the same entry point as a settings change from IQXVAdd.
    SetAddAttributes(a);
    return S_OK;
}
