/*
 * Saves and loads a version number followed by the derived class's data. Save writes the header,
 * then calls WriteToStream; Load parses the header, then calls ReadFromStream, which can consult
 * mPS_dwFileVersion by then. A header failure ends either call before the derived class's data is
 * reached.
 */
#include "PersistStream.h"

#include <cstdio>

#include <vfwmsgs.h>

namespace
{

// What a read that came up short reports when the stream itself did not fail.
const HRESULT kStreamEnded = HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);

bool EndsNumber(WCHAR c)
{
    return c == L'\0' || c == L'\t' || c == L'\n' || c == L'\r' || c == L' ';
}

} // namespace

CPersistStream::CPersistStream(IUnknown *, HRESULT *) {}

STDMETHODIMP CPersistStream::IsDirty()
{
    return mPS_fDirty ? S_OK : S_FALSE;
}

HRESULT CPersistStream::SetDirty(BOOL bDirty)
{
    mPS_fDirty = bDirty;
    return S_OK;
}

STDMETHODIMP CPersistStream::GetSizeMax(ULARGE_INTEGER *pcbSize)
{
    if (!pcbSize)
        return E_POINTER;
    // Twelve characters of two bytes make 24, so a SizeMax of 100 gives 124.
    pcbSize->QuadPart = static_cast<ULONGLONG>(kHeaderChars * sizeof(WCHAR)) + SizeMax();
    return S_OK;
}

HRESULT CPersistStream::WriteVersionHeader(IStream *pStream)
{
    char text[kHeaderChars + 1];
    // Eleven digits hold any 32-bit value, so the text is always twelve characters: version 7
    // becomes 00000000007 and a space.
    std::snprintf(text, sizeof(text), "%011lu ", static_cast<unsigned long>(GetSoftwareVersion()));
    WCHAR header[kHeaderChars];
    for (int i = 0; i < kHeaderChars; ++i)
        header[i] = static_cast<unsigned char>(text[i]);
    return pStream->Write(header, sizeof(header), nullptr);
}

HRESULT CPersistStream::ReadVersionHeader(IStream *pStream)
{
    // Any length of digits is accepted; the number wraps in unsigned
    // arithmetic instead of overflowing.
    DWORD version = 0;
    bool negative = false;
    bool first = true;
    for (;;)
    {
        // Reading one character at a time consumes the terminator and nothing after it, leaving
        // the stream at the derived class's first byte.
        WCHAR c = 0;
        ULONG read = 0;
        const HRESULT hr = pStream->Read(&c, sizeof(c), &read);
        if (FAILED(hr))
            return hr;
        if (read != sizeof(c))
            return kStreamEnded;
        if (first && c == L'-')
        {
            negative = true;
        }
        else if (c >= L'0' && c <= L'9')
        {
            version = version * 10 + static_cast<DWORD>(c - L'0');
        }
        else if (EndsNumber(c))
        {
            break;
        }
        else
        {
            return VFW_E_INVALID_FILE_FORMAT;
        }
        first = false;
    }
    // A leading minus wraps too: -1 is stored as 4294967295.
    mPS_dwFileVersion = negative ? 0u - version : version;
    return S_OK;
}

STDMETHODIMP CPersistStream::Save(IStream *pStm, BOOL fClearDirty)
{
    if (!pStm)
        return E_POINTER;
    HRESULT hr = WriteVersionHeader(pStm);
    if (FAILED(hr))
        return hr;
    hr = WriteToStream(pStm);
    if (FAILED(hr))
        return hr;
    // Reached only when both writes succeeded, so a failed save leaves the flag as it was.
    mPS_fDirty = !fClearDirty;
    return hr;
}

STDMETHODIMP CPersistStream::Load(IStream *pStm)
{
    if (!pStm)
        return E_POINTER;
    const HRESULT hr = ReadVersionHeader(pStm);
    if (FAILED(hr))
        return hr;
    return ReadFromStream(pStm);
}
