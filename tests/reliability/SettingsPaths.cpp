/*
 * Makes one random settings change through one of several interfaces of the filter and tells the
 * caller what to expect of it. The requested record starts as a copy of the current one, so a path
 * that sets a single property alters just that field. The caller compares the results and passes
 * the requested record to its own model if the change applies.
 */
#include "SettingsPaths.h"

#include <cstring>

#include "BaseClasses.h"
#include "CampaignChecks.h"
#include "QXVAddInterfaces.h"

namespace qxrel
{

void SavedStreamBytes(const _ADDATTRIBUTES &record, BYTE (&bytes)[84])
{
    // Eleven UTF-16 zeros and a space, then the record.
    for (int i = 0; i < 12; ++i)
    {
        bytes[2 * i] = i < 11 ? '0' : ' ';
        bytes[2 * i + 1] = 0;
    }
    // The 12 characters take 24 of the 84 bytes, which leaves 60 for the record.
    std::memcpy(bytes + 24, &record, sizeof(record));
}

namespace
{

VARIANT_BOOL RandomVariantBool(CRng &rng)
{
    // Any nonzero value has to count as true, not just VARIANT_TRUE: the callers expect 2 to be
    // stored as 1.
    static const VARIANT_BOOL kValues[] = {VARIANT_TRUE, VARIANT_FALSE, 1, 2,
                                           static_cast<VARIANT_BOOL>(0x8000)};
    return rng.Pick(kValues);
}

HRESULT LoadStream(IBaseFilter *pFilter, const _ADDATTRIBUTES &record)
{
    CComPtr<IPersistStream> persist;
    if (FAILED(persist.QueryFrom(pFilter, IID_IPersistStream)))
        return E_NOINTERFACE;
    BYTE bytes[84];
    SavedStreamBytes(record, bytes);
    HGLOBAL hGlobal = GlobalAlloc(GMEM_MOVEABLE, sizeof(bytes));
    if (!hGlobal)
        return E_OUTOFMEMORY;
    std::memcpy(GlobalLock(hGlobal), bytes, sizeof(bytes));
    GlobalUnlock(hGlobal);
    CComPtr<IStream> stream;
    // TRUE hands the memory to the stream, which frees it on its last release. Only if the call
    // fails does it still have to be freed here.
    HRESULT hr = CreateStreamOnHGlobal(hGlobal, TRUE, &stream);
    if (FAILED(hr))
    {
        GlobalFree(hGlobal);
        return hr;
    }
    return persist->Load(stream);
}

} // namespace

SettingsChange ChangeSettings(CRng &rng, IBaseFilter *pFilter, const _ADDATTRIBUTES &current,
                              bool bModeChanges)
{
    SettingsChange change;
    change.requested = current;
    _ADDATTRIBUTES &r = change.requested;
    // Of 100 values, 0 to 44 set the whole record through IQXVAdd, 45 to 89 set one property, 90
    // to 94 use IQXProcessorControl and 95 to 99 load a stream.
    const unsigned path = static_cast<unsigned>(rng.Below(100));
    if (path < 45 || path >= 90)
    {
        r = rng.Chance(50) ? RandomRecord(rng) : RandomValidRecord(rng);
        // Most changes keep the mode: switching it off costs the filter 100 ms.
        if (!bModeChanges || rng.Chance(75))
            r.bPreserveFrameRate = current.bPreserveFrameRate;
        if (path < 45)
        {
            change.path = "IQXVAdd::SetAddAttributes";
            CComPtr<IQXVAdd> control;
            control.QueryFrom(pFilter, IID_IQXVAdd);
            change.hr = control ? control->SetAddAttributes(r) : E_NOINTERFACE;
        }
        else if (path < 95)
        {
            change.path = "IQXProcessorControl::SetSettings";
            _ADDSETTINGS s{};
            s.nFrames = r.nFrames;
            for (int i = 0; i < 10; ++i)
                s.nFactors[i] = r.nFactors[i];
            s.nCurFrame = r.nCurFrame;
            s.bEnable = r.bEnable;
            s.bPreserveFrameRate = r.bPreserveFrameRate;
            s.bAverage = r.bAverage;
            CComPtr<IQXProcessorControl> processor;
            processor.QueryFrom(pFilter, IID_IQXProcessorControl);
            change.hr = processor ? processor->SetSettings(&s) : E_NOINTERFACE;
        }
        else
        {
            change.path = "IPersistStream::Load";
            change.hr = LoadStream(pFilter, r);
        }
        return change;
    }
    CComPtr<IQXVAddDisp> disp;
    disp.QueryFrom(pFilter, IID_IQXVAddDisp);
    if (!disp)
    {
        change.hr = E_NOINTERFACE;
        return change;
    }
    // The 45 values that get here spread evenly over the five cases: 47, for instance, leaves 2
    // and sets the frame-rate mode.
    switch (path % 5)
    {
    case 0: {
        change.path = "IQXVAddDisp::put_Enabled";
        const VARIANT_BOOL v = RandomVariantBool(rng);
        r.bEnable = v ? 1 : 0;
        change.hr = disp->put_Enabled(v);
        break;
    }
    case 1: {
        change.path = "IQXVAddDisp::put_Average";
        const VARIANT_BOOL v = RandomVariantBool(rng);
        r.bAverage = v ? 1 : 0;
        change.hr = disp->put_Average(v);
        break;
    }
    case 2: {
        change.path = "IQXVAddDisp::put_PreserveFrameRate";
        // When the mode must not change the call is still made, with the current value as 1 or 0.
        const VARIANT_BOOL v = bModeChanges ? RandomVariantBool(rng) : (current.bPreserveFrameRate ? 1 : 0);
        r.bPreserveFrameRate = v ? 1 : 0;
        change.hr = disp->put_PreserveFrameRate(v);
        break;
    }
    case 3: {
        change.path = "IQXVAddDisp::put_Frames";
        const int n = rng.Chance(70) ? static_cast<int>(rng.Range(0, 12)) : rng.EdgyInt32();
        // The number is recorded as drawn, even far out of range; bringing it into range is left
        // to whoever applies the record.
        r.nFrames = n;
        change.hr = disp->put_Frames(n);
        break;
    }
    default: {
        change.path = "IQXVAddDisp::SetFrameFactor";
        const int index = rng.Chance(85) ? static_cast<int>(rng.Range(0, 9)) : rng.EdgyInt32();
        const int value = rng.Chance(70) ? static_cast<int>(rng.Range(0, 100)) : rng.EdgyInt32();
        // An index of 10 must be refused with E_INVALIDARG and change nothing, while 9 is the last
        // one that applies. The call below is made either way.
        if (index < 0 || index >= 10)
        {
            change.bApplies = false;
            change.hrExpected = E_INVALIDARG;
        }
        else
        {
            // Unlike the frame count, the factor is already clamped in the requested record.
            r.nFactors[index] = qx::ClampInt(value, qx::kMinFactor, qx::kMaxFactor);
        }
        change.hr = disp->SetFrameFactor(index, value);
        break;
    }
    }
    return change;
}

} // namespace qxrel
