/*
 * Implements a COM media sample over one guarded buffer, with its properties held in plain fields.
 * Bits in m_dwFlags tell whether the times and the attached type count, while m_bMediaTime does so
 * for the media times. The single-property calls and the bulk GetProperties and SetProperties work
 * on the same fields, so a value set one way shows in the other. A sample starts with one
 * reference; when the count reaches zero it goes to its owner or deletes itself, and Reset readies
 * it for another use.
 */
#include "GuardedSample.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include <BaseClasses.h>

namespace qxrel
{

CGuardedSample *CGuardedSample::Create(size_t cbBuffer, ISampleOwner *pOwner, bool bHideSample2)
{
    auto *p = new (std::nothrow) CGuardedSample(pOwner, bHideSample2);
    if (!p)
        return nullptr;
    if (!p->m_buffer.Allocate(cbBuffer))
    {
        // Deleted directly rather than through Release, so the owner is not told of a sample it
        // never received.
        delete p;
        return nullptr;
    }
    return p;
}

CGuardedSample::CGuardedSample(ISampleOwner *pOwner, bool bHideSample2)
    : m_pOwner(pOwner)
    , m_bHideSample2(bHideSample2)
{
}

void CGuardedSample::Reset()
{
    // Set outright instead of counted up, because a sample that was taken back has already dropped
    // to 0.
    m_cRef = 1;
    m_lActual = static_cast<LONG>(m_buffer.Size());
    m_dwFlags = 0;
    m_dwTypeSpecificFlags = 0;
    m_dwStreamId = AM_STREAM_MEDIA;
    m_tStart = m_tStop = 0;
    // The old media times stay in their fields; GetMediaTime does not give them out while this is
    // false.
    m_bMediaTime = false;
    m_pType.reset();
}

STDMETHODIMP CGuardedSample::QueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    // The three interfaces share one pointer, which keeps the COM identity rule. Hiding
    // IMediaSample2 affects just this answer, not the object behind it.
    if (riid == IID_IUnknown || riid == IID_IMediaSample || (riid == IID_IMediaSample2 && !m_bHideSample2))
    {
        *ppv = static_cast<IMediaSample2 *>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CGuardedSample::AddRef()
{
    return static_cast<ULONG>(InterlockedIncrement(&m_cRef));
}

STDMETHODIMP_(ULONG) CGuardedSample::Release()
{
    // The count is kept in a local because the object may be gone by the time it is returned.
    const LONG n = InterlockedDecrement(&m_cRef);
    if (n == 0)
    {
        if (m_pOwner)
            m_pOwner->SampleReleased(this);
        else
            delete this;
    }
    return static_cast<ULONG>(n);
}

STDMETHODIMP CGuardedSample::GetPointer(BYTE **ppBuffer)
{
    if (!ppBuffer)
        return E_POINTER;
    *ppBuffer = m_buffer.Data();
    return S_OK;
}

STDMETHODIMP_(LONG) CGuardedSample::GetSize()
{
    return static_cast<LONG>(m_buffer.Size());
}

STDMETHODIMP CGuardedSample::GetTime(REFERENCE_TIME *pTimeStart, REFERENCE_TIME *pTimeEnd)
{
    if (!pTimeStart || !pTimeEnd)
        return E_POINTER;
    // A start without a stop is still a success: a start of 400000 gives an end of 400001 and
    // VFW_S_NO_STOP_TIME.
    if (!(m_dwFlags & AM_SAMPLE_TIMEVALID))
        return VFW_E_SAMPLE_TIME_NOT_SET;
    *pTimeStart = m_tStart;
    if (m_dwFlags & AM_SAMPLE_STOPVALID)
    {
        *pTimeEnd = m_tStop;
        return S_OK;
    }
    *pTimeEnd = m_tStart + 1;
    return VFW_S_NO_STOP_TIME;
}

STDMETHODIMP CGuardedSample::SetTime(REFERENCE_TIME *pTimeStart, REFERENCE_TIME *pTimeEnd)
{
    // Both bits go first, so a null start removes both times, and a start given alone does not
    // leave an earlier stop valid.
    m_dwFlags &= ~static_cast<DWORD>(AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID);
    if (!pTimeStart)
        return S_OK;
    m_tStart = *pTimeStart;
    m_dwFlags |= AM_SAMPLE_TIMEVALID;
    if (pTimeEnd)
    {
        m_tStop = *pTimeEnd;
        m_dwFlags |= AM_SAMPLE_STOPVALID;
    }
    return S_OK;
}

namespace
{

HRESULT Flag(DWORD flags, DWORD flag)
{
    return (flags & flag) ? S_OK : S_FALSE;
}

void SetFlag(DWORD &flags, DWORD flag, BOOL on)
{
    if (on)
        flags |= flag;
    else
        flags &= ~flag;
}

} // namespace

STDMETHODIMP CGuardedSample::IsSyncPoint()
{
    return Flag(m_dwFlags, AM_SAMPLE_SPLICEPOINT);
}

STDMETHODIMP CGuardedSample::SetSyncPoint(BOOL bIsSyncPoint)
{
    SetFlag(m_dwFlags, AM_SAMPLE_SPLICEPOINT, bIsSyncPoint);
    return S_OK;
}

STDMETHODIMP CGuardedSample::IsPreroll()
{
    return Flag(m_dwFlags, AM_SAMPLE_PREROLL);
}

STDMETHODIMP CGuardedSample::SetPreroll(BOOL bIsPreroll)
{
    SetFlag(m_dwFlags, AM_SAMPLE_PREROLL, bIsPreroll);
    return S_OK;
}

STDMETHODIMP_(LONG) CGuardedSample::GetActualDataLength()
{
    return m_lActual;
}

STDMETHODIMP CGuardedSample::SetActualDataLength(LONG lLen)
{
    // A length equal to the buffer size is allowed. A refused one leaves the previous length in
    // place.
    if (lLen < 0 || static_cast<size_t>(lLen) > m_buffer.Size())
        return VFW_E_BUFFER_OVERFLOW;
    m_lActual = lLen;
    return S_OK;
}

// The caller receives a copy of its own, to be freed with DeleteMediaType; without an attached
// type the answer is S_FALSE and a null pointer.
STDMETHODIMP CGuardedSample::GetMediaType(AM_MEDIA_TYPE **ppMediaType)
{
    if (!ppMediaType)
        return E_POINTER;
    *ppMediaType = nullptr;
    if (!(m_dwFlags & AM_SAMPLE_TYPECHANGED) || !m_pType)
        return S_FALSE;
    *ppMediaType = CreateMediaType(m_pType->Get());
    return *ppMediaType ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CGuardedSample::SetMediaType(AM_MEDIA_TYPE *pMediaType)
{
    if (!pMediaType)
    {
        m_pType.reset();
        m_dwFlags &= ~static_cast<DWORD>(AM_SAMPLE_TYPECHANGED);
        return S_OK;
    }
    // The new type is built before reset drops the old one, so a caller may pass back the pointer
    // that GetProperties gave, which belongs to the type being replaced.
    m_pType.reset(new CGuardedMediaType(*pMediaType));
    m_dwFlags |= AM_SAMPLE_TYPECHANGED;
    return S_OK;
}

STDMETHODIMP CGuardedSample::IsDiscontinuity()
{
    return Flag(m_dwFlags, AM_SAMPLE_DATADISCONTINUITY);
}

STDMETHODIMP CGuardedSample::SetDiscontinuity(BOOL bDiscontinuity)
{
    SetFlag(m_dwFlags, AM_SAMPLE_DATADISCONTINUITY, bDiscontinuity);
    return S_OK;
}

STDMETHODIMP CGuardedSample::GetMediaTime(LONGLONG *pTimeStart, LONGLONG *pTimeEnd)
{
    if (!pTimeStart || !pTimeEnd)
        return E_POINTER;
    if (!m_bMediaTime)
        return VFW_E_MEDIA_TIME_NOT_SET;
    *pTimeStart = m_tMediaStart;
    *pTimeEnd = m_tMediaStop;
    return S_OK;
}

STDMETHODIMP CGuardedSample::SetMediaTime(LONGLONG *pTimeStart, LONGLONG *pTimeEnd)
{
    // Either pointer being null is enough to remove both media times.
    if (!pTimeStart || !pTimeEnd)
    {
        m_bMediaTime = false;
        return S_OK;
    }
    m_bMediaTime = true;
    m_tMediaStart = *pTimeStart;
    m_tMediaStop = *pTimeEnd;
    return S_OK;
}

STDMETHODIMP CGuardedSample::GetProperties(DWORD cbProperties, BYTE *pbProperties)
{
    if (!pbProperties)
        return E_POINTER;
    AM_SAMPLE2_PROPERTIES props = {};
    props.cbData = sizeof(props);
    props.dwTypeSpecificFlags = m_dwTypeSpecificFlags;
    props.dwSampleFlags = m_dwFlags;
    props.lActual = m_lActual;
    props.tStart = m_tStart;
    props.tStop = m_tStop;
    props.dwStreamId = m_dwStreamId;
    // This pointer is lent, not copied: it holds until the type is replaced or removed, or the
    // sample is reset or destroyed.
    props.pMediaType = (m_dwFlags & AM_SAMPLE_TYPECHANGED) && m_pType ? m_pType->Get() : nullptr;
    props.pbBuffer = m_buffer.Data();
    props.cbBuffer = static_cast<LONG>(m_buffer.Size());
    // A caller with a shorter structure gets the leading part of it, and bytes beyond the full
    // structure are left untouched.
    std::memcpy(pbProperties, &props, std::min<size_t>(cbProperties, sizeof(props)));
    return S_OK;
}

STDMETHODIMP CGuardedSample::SetProperties(DWORD cbProperties, const BYTE *pbProperties)
{
    if (!pbProperties)
        return E_POINTER;
    AM_SAMPLE2_PROPERTIES props = {};
    const size_t cb = std::min<size_t>(cbProperties, sizeof(props));
    std::memcpy(&props, pbProperties, cb);
    // The structure may not claim more bytes than were passed. A smaller cbData is accepted and
    // limits nothing, since what gets applied follows from cbProperties.
    if (props.cbData > cbProperties)
        return E_INVALIDARG;
    // Each field is applied when the size given reaches past it.
    auto reaches = [&](size_t offset, size_t size) { return cb >= offset + size; };
    // Tested ahead of the first store, so a refused length leaves the whole sample unchanged. As
    // an example of the size rule, cbProperties of 16 ends right after lActual (offset 12 plus 4
    // bytes): flags and length are applied, while times, stream id and type stay as they were.
    if (reaches(offsetof(AM_SAMPLE2_PROPERTIES, lActual), sizeof(LONG)) &&
        (props.lActual < 0 || static_cast<size_t>(props.lActual) > m_buffer.Size()))
        return VFW_E_BUFFER_OVERFLOW;
    if (reaches(offsetof(AM_SAMPLE2_PROPERTIES, dwTypeSpecificFlags), sizeof(DWORD)))
        m_dwTypeSpecificFlags = props.dwTypeSpecificFlags;
    if (reaches(offsetof(AM_SAMPLE2_PROPERTIES, dwSampleFlags), sizeof(DWORD)))
    {
        // The attached type is this sample's own: its flag follows the type.
        const DWORD typeFlag = m_dwFlags & AM_SAMPLE_TYPECHANGED;
        m_dwFlags = (props.dwSampleFlags & ~static_cast<DWORD>(AM_SAMPLE_TYPECHANGED)) | typeFlag;
    }
    if (reaches(offsetof(AM_SAMPLE2_PROPERTIES, lActual), sizeof(LONG)))
        m_lActual = props.lActual;
    if (reaches(offsetof(AM_SAMPLE2_PROPERTIES, tStart), sizeof(REFERENCE_TIME)))
        m_tStart = props.tStart;
    if (reaches(offsetof(AM_SAMPLE2_PROPERTIES, tStop), sizeof(REFERENCE_TIME)))
        m_tStop = props.tStop;
    if (reaches(offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId), sizeof(DWORD)))
        m_dwStreamId = props.dwStreamId;
    // A null pointer here detaches the type and clears its flag, so a full-size structure has to
    // carry the type to keep one. The buffer pointer and buffer size in the structure are ignored.
    if (reaches(offsetof(AM_SAMPLE2_PROPERTIES, pMediaType), sizeof(AM_MEDIA_TYPE *)))
        SetMediaType(props.pMediaType);
    return S_OK;
}

} // namespace qxrel
