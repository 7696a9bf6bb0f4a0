/*
 * Deep-copies, frees and compares AM_MEDIA_TYPE records, and builds CMediaType on those functions.
 * A record owns its format block in task memory and one reference on pUnk, so a copy gets its own
 * of both. CMediaType's constructors call SetDefaults first, because Set frees whatever the record
 * holds before copying into it. The code here changes pbFormat and cbFormat together, so that a
 * null block goes with size zero.
 */
#include "MediaType.h"

#include <cstring>

// The target's old contents are overwritten without being freed, so an owner must call
// FreeMediaType first, as Set does.
HRESULT CopyMediaType(AM_MEDIA_TYPE *pmtTarget, const AM_MEDIA_TYPE *pmtSource)
{
    if (!pmtTarget || !pmtSource)
        return E_POINTER;
    *pmtTarget = *pmtSource;
    if (pmtSource->cbFormat && pmtSource->pbFormat)
    {
        pmtTarget->pbFormat = static_cast<BYTE *>(CoTaskMemAlloc(pmtSource->cbFormat));
        if (!pmtTarget->pbFormat)
        {
            // pUnk is dropped because its reference has not been taken yet; a later FreeMediaType
            // would otherwise release one the copy never owned.
            pmtTarget->cbFormat = 0;
            pmtTarget->pUnk = nullptr;
            return E_OUTOFMEMORY;
        }
        memcpy(pmtTarget->pbFormat, pmtSource->pbFormat, pmtSource->cbFormat);
    }
    else
    {
        pmtTarget->pbFormat = nullptr;
        pmtTarget->cbFormat = 0;
    }
    if (pmtTarget->pUnk)
        pmtTarget->pUnk->AddRef();
    return S_OK;
}

void FreeMediaType(AM_MEDIA_TYPE &mt)
{
    if (mt.pbFormat)
    {
        CoTaskMemFree(mt.pbFormat);
        mt.pbFormat = nullptr;
    }
    mt.cbFormat = 0;
    if (mt.pUnk)
    {
        mt.pUnk->Release();
        mt.pUnk = nullptr;
    }
}

AM_MEDIA_TYPE *CreateMediaType(const AM_MEDIA_TYPE *pSrc)
{
    auto *pmt = static_cast<AM_MEDIA_TYPE *>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!pmt)
        return nullptr;
    // A null pSrc also ends here, through E_POINTER. A failed copy owns no block or reference, so
    // only the record itself needs freeing.
    if (FAILED(CopyMediaType(pmt, pSrc)))
    {
        CoTaskMemFree(pmt);
        return nullptr;
    }
    return pmt;
}

void DeleteMediaType(AM_MEDIA_TYPE *pmt)
{
    if (!pmt)
        return;
    FreeMediaType(*pmt);
    CoTaskMemFree(pmt);
}

bool MediaTypesEqual(const AM_MEDIA_TYPE &a, const AM_MEDIA_TYPE &b)
{
    if (a.majortype != b.majortype || a.subtype != b.subtype || a.formattype != b.formattype)
        return false;
    if (a.cbFormat != b.cbFormat)
        return false;
    if (a.cbFormat == 0)
        return true;
    // Sizes are equal and nonzero here; a missing block equals only another missing block.
    if (!a.pbFormat || !b.pbFormat)
        return a.pbFormat == b.pbFormat;
    return memcmp(a.pbFormat, b.pbFormat, a.cbFormat) == 0;
}

const BYTE *FormatBlockAtLeast(const AM_MEDIA_TYPE *pmt, ULONG cbNeeded)
{
    if (!pmt || !pmt->pbFormat || pmt->cbFormat < cbNeeded)
        return nullptr;
    return pmt->pbFormat;
}

CMediaType::CMediaType()
{
    SetDefaults();
}

CMediaType::CMediaType(const GUID *pMajorType)
{
    SetDefaults();
    majortype = *pMajorType;
}

CMediaType::CMediaType(const AM_MEDIA_TYPE &mt, HRESULT *phr)
{
    SetDefaults();
    HRESULT hr = Set(mt);
    if (phr && FAILED(hr))
        *phr = hr;
}

CMediaType::CMediaType(const CMediaType &mt)
    : AM_MEDIA_TYPE()
{
    SetDefaults();
    Set(mt);
}

CMediaType::~CMediaType()
{
    FreeMediaType(*this);
}

CMediaType &CMediaType::operator=(const CMediaType &mt)
{
    Set(mt);
    return *this;
}

CMediaType &CMediaType::operator=(const AM_MEDIA_TYPE &mt)
{
    Set(mt);
    return *this;
}

HRESULT CMediaType::Set(const AM_MEDIA_TYPE &mt)
{
    // Self-assignment must stop here, since the next step would free the block about to be copied.
    if (&mt == this)
        return S_OK;
    FreeMediaType(*this);
    return CopyMediaType(this, &mt);
}

bool CMediaType::IsPartiallySpecified() const
{
    return majortype == GUID_NULL || subtype == GUID_NULL || formattype == GUID_NULL;
}

bool CMediaType::MatchesPartial(const AM_MEDIA_TYPE *pPartial) const
{
    if (pPartial->majortype != GUID_NULL && pPartial->majortype != majortype)
        return false;
    if (pPartial->subtype != GUID_NULL && pPartial->subtype != subtype)
        return false;
    if (pPartial->formattype != GUID_NULL)
    {
        if (pPartial->formattype != formattype)
            return false;
        // A format type without a block matches any block; a block without a format type is never
        // looked at.
        if (pPartial->cbFormat && pPartial->pbFormat)
        {
            if (pPartial->cbFormat != cbFormat || !pbFormat ||
                memcmp(pPartial->pbFormat, pbFormat, cbFormat) != 0)
                return false;
        }
    }
    return true;
}

BYTE *CMediaType::AllocFormatBuffer(ULONG cb)
{
    ResetFormatBuffer();
    if (cb == 0)
        return nullptr;
    pbFormat = static_cast<BYTE *>(CoTaskMemAlloc(cb));
    if (!pbFormat)
        return nullptr;
    memset(pbFormat, 0, cb);
    cbFormat = cb;
    return pbFormat;
}

// pFormat must not point into the current block, which AllocFormatBuffer frees before the copy.
bool CMediaType::SetFormat(const BYTE *pFormat, ULONG cb)
{
    if (cb && !AllocFormatBuffer(cb))
        return false;
    if (cb == 0)
        ResetFormatBuffer();
    else
        memcpy(pbFormat, pFormat, cb);
    return true;
}

void CMediaType::ResetFormatBuffer()
{
    if (pbFormat)
        CoTaskMemFree(pbFormat);
    pbFormat = nullptr;
    cbFormat = 0;
}

void CMediaType::InitMediaType()
{
    FreeMediaType(*this);
    SetDefaults();
}

// Overwrites pbFormat and pUnk without freeing them, so it suits only a new record or one just
// passed to FreeMediaType.
void CMediaType::SetDefaults()
{
    majortype = GUID_NULL;
    subtype = GUID_NULL;
    bFixedSizeSamples = TRUE;
    bTemporalCompression = FALSE;
    lSampleSize = 1;
    formattype = GUID_NULL;
    pUnk = nullptr;
    cbFormat = 0;
    pbFormat = nullptr;
}
