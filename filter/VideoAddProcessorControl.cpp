// IQXProcessorControl: the generic control interface, built on the filter's
// own control, persistence and pin operations.
#include "VideoAddFilter.h"

#include "QXVAddGuids.h"
#include "SettingsIni.h"
#include "SettingsRegistry.h"

namespace
{

// The filter's 18 extension hooks; none is implemented.
HRESULT NotImplementedHook(LONG, LONG)
{
    // Each hook answers that it is not implemented, and both arguments are ignored.
    return E_NOTIMPL;
}
using Hook = HRESULT (*)(LONG, LONG);
// Reserved1 to Reserved4 below dispatch through entries 0 to 3, so the order of the entries
// decides which hook answers which method.
const Hook kHooks[18] = {
    NotImplementedHook, NotImplementedHook, NotImplementedHook, NotImplementedHook, NotImplementedHook,
    NotImplementedHook, NotImplementedHook, NotImplementedHook, NotImplementedHook, NotImplementedHook,
    NotImplementedHook, NotImplementedHook, NotImplementedHook, NotImplementedHook, NotImplementedHook,
    NotImplementedHook, NotImplementedHook, NotImplementedHook,
};

// Runs a method body, reporting any exception as E_FAIL.
template <class Body> HRESULT Guarded(Body body)
{
    // A C++ exception must not cross a COM method boundary, so it ends here. An error code that
    // the body returns passes through unchanged; only a throw becomes E_FAIL. Every return in a
    // body must have type HRESULT, because the lambda's result type is deduced.
    try
    {
        return body();
    }
    catch (...)
    {
        return E_FAIL;
    }
}

// The only pin of either direction has index 0.
bool ValidPinIndex(LONG nIndex)
{
    // GetInputPinCount and GetOutputPinCount report 1 to match this check; a second pin would need
    // both changed together.
    return nIndex == 0;
}

// On success the caller owns the string and must free it with SysFreeString.
HRESULT PinName(CBasePin *pPin, BSTR *pbstrName)
{
    // A filter whose pin has not been created yet ends here, as does a null result pointer; both
    // give E_FAIL, not E_POINTER.
    if (!pPin || !pbstrName)
        return E_FAIL;
    PIN_INFO info = {};
    HRESULT hr = pPin->QueryPinInfo(&info);
    if (FAILED(hr))
        return hr;
    // QueryPinInfo adds a reference to the owning filter. Without this release each name query
    // would keep the filter alive for good.
    if (info.pFilter)
        info.pFilter->Release();
    *pbstrName = SysAllocString(info.achName);
    // achName is an array and so never null, which leaves lack of memory as the one reason for a
    // null string.
    return *pbstrName ? S_OK : E_OUTOFMEMORY;
}

// Copies field by field, so the two records need not share a layout. Values pass on unchecked; a
// field added to one record must be added here and in ToSettings.
_ADDATTRIBUTES FromSettings(const _ADDSETTINGS &s)
{
    _ADDATTRIBUTES a{};
    a.nFrames = s.nFrames;
    for (int i = 0; i < qx::kFactorSlots; ++i)
        a.nFactors[i] = s.nFactors[i];
    a.nCurFrame = s.nCurFrame;
    a.bEnable = s.bEnable;
    a.bPreserveFrameRate = s.bPreserveFrameRate;
    a.bAverage = s.bAverage;
    return a;
}

// The inverse of FromSettings: a record sent through both comes back with the same frame count,
// factors, current frame and flags.
_ADDSETTINGS ToSettings(const _ADDATTRIBUTES &a)
{
    _ADDSETTINGS s{};
    s.nFrames = a.nFrames;
    for (int i = 0; i < qx::kFactorSlots; ++i)
        s.nFactors[i] = a.nFactors[i];
    s.nCurFrame = a.nCurFrame;
    s.bEnable = a.bEnable;
    s.bPreserveFrameRate = a.bPreserveFrameRate;
    s.bAverage = a.bAverage;
    return s;
}

} // namespace

// The title passed here must stay the same as the one LoadSettingsFromFile passes.
STDMETHODIMP CVideoAddFilter::SaveSettingsToFile(BSTR bstrFileName)
{
    return Guarded(
        [&] { return SaveSettingsToIniFile(bstrFileName, kQXVAddFilterTitle, ReadAddAttributesDirect()); });
}

STDMETHODIMP CVideoAddFilter::LoadSettingsFromFile(BSTR bstrFileName)
{
    return Guarded([&] {
        // The record has no initial value, so it may be used only after the load has succeeded.
        _ADDATTRIBUTES a;
        const HRESULT hr = LoadSettingsFromIniFile(bstrFileName, kQXVAddFilterTitle, &a);
        // A failed load leaves the current settings untouched, since nothing has been applied yet.
        if (FAILED(hr))
            return hr;
        return SetAddAttributes(a);
    });
}

STDMETHODIMP CVideoAddFilter::LoadSettingsFromRegistry()
{
    // The :: picks the free function; without it the name would mean this method itself.
    SetAddAttributes(::LoadSettingsFromRegistry());
    return S_OK;
}

STDMETHODIMP CVideoAddFilter::SaveSettingsToRegistry()
{
    ::SaveSettingsToRegistry(ReadAddAttributesDirect());
    return S_OK;
}

// A null record gives E_POINTER before anything is read or applied.
STDMETHODIMP CVideoAddFilter::SetSettings(_ADDSETTINGS *pSettings)
{
    return Guarded([&] {
        if (!pSettings)
            return E_POINTER;
        return SetAddAttributes(FromSettings(*pSettings));
    });
}

STDMETHODIMP CVideoAddFilter::GetSettings(_ADDSETTINGS *pSettings, LONG *pSize)
{
    // A size query: a null record with a size pointer yields the number of bytes to provide. With
    // a record given, pSize is not written; with both null the call gives E_POINTER.
    if (!pSettings && pSize)
    {
        *pSize = sizeof(_ADDSETTINGS);
        return S_OK;
    }
    if (!pSettings)
        return E_POINTER;
    *pSettings = ToSettings(ReadAddAttributesDirect());
    return S_OK;
}

STDMETHODIMP CVideoAddFilter::GetGraphState(LONG *pState)
{
    return Guarded([&] {
        if (!pState)
            return E_POINTER;
        *pState = QueryGraphState();
        return S_OK;
    });
}

STDMETHODIMP CVideoAddFilter::GetInputPinCount(LONG *pCount)
{
    if (!pCount)
        return E_POINTER;
    *pCount = 1;
    return S_OK;
}

STDMETHODIMP CVideoAddFilter::GetOutputPinCount(LONG *pCount)
{
    if (!pCount)
        return E_POINTER;
    *pCount = 1;
    return S_OK;
}

// The index is checked first, so index 1 gives E_INVALIDARG whatever the state of the pin or the
// result pointer.
STDMETHODIMP CVideoAddFilter::GetInputPinName(LONG nIndex, BSTR *pbstrName)
{
    return Guarded([&] { return ValidPinIndex(nIndex) ? PinName(m_pInputPin, pbstrName) : E_INVALIDARG; });
}

STDMETHODIMP CVideoAddFilter::GetOutputPinName(LONG nIndex, BSTR *pbstrName)
{
    return Guarded([&] { return ValidPinIndex(nIndex) ? PinName(m_pOutputPin, pbstrName) : E_INVALIDARG; });
}

STDMETHODIMP CVideoAddFilter::IsInputPinConnected(LONG nIndex, VARIANT_BOOL *pbConnected)
{
    return Guarded(
        [&] { return ValidPinIndex(nIndex) ? get_IsQUORInputPinConnected(pbConnected) : E_INVALIDARG; });
}

STDMETHODIMP CVideoAddFilter::IsOutputPinConnected(LONG nIndex, VARIANT_BOOL *pbConnected)
{
    return Guarded(
        [&] { return ValidPinIndex(nIndex) ? get_IsQUOROutputPinConnected(pbConnected) : E_INVALIDARG; });
}

// A bad index takes precedence over a null pointer: index 1 with a null pFlag gives E_INVALIDARG,
// index 0 with null gives E_POINTER.
STDMETHODIMP CVideoAddFilter::GetInputPinFlag(LONG nIndex, LONG *pFlag)
{
    if (!ValidPinIndex(nIndex))
        return E_INVALIDARG;
    if (!pFlag)
        return E_POINTER;
    *pFlag = 1;
    return S_OK;
}

STDMETHODIMP CVideoAddFilter::GetOutputPinFlag(LONG nIndex, LONG *pFlag)
{
    return GetInputPinFlag(nIndex, pFlag);
}

// Defines one method per value that checks the index and then hands the caller's pointer to the
// matching property getter. For any index but 0 the getter is not called and *pValue stays as it
// was.
#define QX_PIN_VALUE(Method, property)                                                                       \
    STDMETHODIMP CVideoAddFilter::Method(LONG nIndex, LONG *pValue)                                          \
    {                                                                                                        \
        return Guarded([&] { return ValidPinIndex(nIndex) ? property(pValue) : E_INVALIDARG; });             \
    }

QX_PIN_VALUE(GetInputWidth, get_InWidth)
QX_PIN_VALUE(GetInputHeight, get_InHeight)
QX_PIN_VALUE(GetOutputWidth, get_OutWidth)
QX_PIN_VALUE(GetOutputHeight, get_OutHeight)
QX_PIN_VALUE(GetInputBitCount, get_InBits)
QX_PIN_VALUE(GetOutputBitCount, get_OutBits)
#undef QX_PIN_VALUE

STDMETHODIMP CVideoAddFilter::Reserved1(LONG lParam1, LONG lParam2)
{
    return kHooks[0](lParam1, lParam2);
}

STDMETHODIMP CVideoAddFilter::Reserved2(LONG lParam1, LONG lParam2)
{
    return kHooks[1](lParam1, lParam2);
}

STDMETHODIMP CVideoAddFilter::Reserved3(LONG lParam1, LONG lParam2)
{
    return kHooks[2](lParam1, lParam2);
}

STDMETHODIMP CVideoAddFilter::Reserved4(LONG lParam1, LONG lParam2)
{
    return kHooks[3](lParam1, lParam2);
}
