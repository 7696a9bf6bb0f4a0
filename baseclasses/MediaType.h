// Media-type helpers: copying, freeing and comparing AM_MEDIA_TYPE records
// (format blocks live in task memory), and CMediaType, which owns one.
#pragma once

#include <windows.h>
#include <dshow.h>

// Deep copy: a new format block and a reference on pUnk. On E_OUTOFMEMORY
// the destination holds the source's fields without a format block.
HRESULT CopyMediaType(AM_MEDIA_TYPE *pmtTarget, const AM_MEDIA_TYPE *pmtSource);
// Frees the format block and the pUnk reference; the fields are cleared.
void FreeMediaType(AM_MEDIA_TYPE &mt);
// A copy in task memory, as IEnumMediaTypes::Next hands them out; null on failure.
AM_MEDIA_TYPE *CreateMediaType(const AM_MEDIA_TYPE *pSrc);
// Frees what CreateMediaType (or a runtime call such as GetMediaType) made.
void DeleteMediaType(AM_MEDIA_TYPE *pmt);
// Major type, subtype, format type and format block (size and bytes) equal.
bool MediaTypesEqual(const AM_MEDIA_TYPE &a, const AM_MEDIA_TYPE &b);

// The format block if it is present and holds at least cbNeeded bytes as
// cbFormat states them, otherwise null. cbFormat is trusted as the size of the
// block pbFormat designates; nothing past it is ever read.
const BYTE *FormatBlockAtLeast(const AM_MEDIA_TYPE *pmt, ULONG cbNeeded);

class CMediaType : public AM_MEDIA_TYPE
{
  public:
    CMediaType();
    explicit CMediaType(const GUID *pMajorType);
    CMediaType(const AM_MEDIA_TYPE &mt, HRESULT *phr = nullptr);
    CMediaType(const CMediaType &mt);
    ~CMediaType();

    CMediaType &operator=(const CMediaType &mt);
    CMediaType &operator=(const AM_MEDIA_TYPE &mt);
    // Replaces this type with a deep copy of mt; E_OUTOFMEMORY leaves no format.
    HRESULT Set(const AM_MEDIA_TYPE &mt);

    bool operator==(const CMediaType &mt) const { return MediaTypesEqual(*this, mt); }
    bool operator!=(const CMediaType &mt) const { return !MediaTypesEqual(*this, mt); }

    // A major type is set.
    bool IsValid() const { return majortype != GUID_NULL; }
    // Major type, subtype or format type is left open (GUID_NULL).
    bool IsPartiallySpecified() const;
    // Every field that the partial type specifies is equal here: the GUIDs
    // it gives and, when it gives a format type and a format block, the block.
    bool MatchesPartial(const AM_MEDIA_TYPE *pPartial) const;

    const GUID *Type() const { return &majortype; }
    void SetType(const GUID *p) { majortype = *p; }
    const GUID *Subtype() const { return &subtype; }
    void SetSubtype(const GUID *p) { subtype = *p; }
    const GUID *FormatType() const { return &formattype; }
    void SetFormatType(const GUID *p) { formattype = *p; }
    BYTE *Format() const { return pbFormat; }
    ULONG FormatLength() const { return cbFormat; }

    // A new zeroed format block of cb bytes (the old one is freed); null on failure.
    BYTE *AllocFormatBuffer(ULONG cb);
    // Copies cb bytes into a new format block; false on failure.
    bool SetFormat(const BYTE *pFormat, ULONG cb);
    void ResetFormatBuffer();
    // Frees the format block and pUnk and goes back to the state of a new CMediaType.
    void InitMediaType();

  private:
    void SetDefaults();
};
