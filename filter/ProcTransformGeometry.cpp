// Frame geometry of the input type and the gray-palette test.
#include "ProcTransformFilter.h"

#include <cstddef>
#include <cstring>

#include "AddAttributes.h"
#include "ProcTransformInputPin.h"

namespace
{

// The VIDEOINFOHEADER of a type, or null when the format block is missing or
// shorter than one (as cbFormat says).
const VIDEOINFOHEADER *VideoInfoOf(const AM_MEDIA_TYPE *pmt)
{
    return reinterpret_cast<const VIDEOINFOHEADER *>(FormatBlockAtLeast(pmt, sizeof(VIDEOINFOHEADER)));
}

} // namespace

HRESULT CProcTransformFilter::SetMediaType(PIN_DIRECTION direction, const CMediaType *pmt)
{
    if (direction == PINDIR_INPUT)
        SetFrameGeometry(pmt, true);
    return S_OK;
}

HRESULT CProcTransformFilter::CompleteConnect(PIN_DIRECTION direction, IPin * /*pReceivePin*/)
{
    if (direction == PINDIR_INPUT && m_pInputPin)
        SetFrameGeometry(&m_pInputPin->CurrentMediaType(), false);
    // The dynamic output pin connects while the filter is active too: samples
    // can flow from now on, so the streaming resources must exist. A failure
    // refuses the connection. Under the filter lock (the pin's).
    if (direction == PINDIR_OUTPUT && !IsStopped() && !m_bStreamingStarted && m_pInputPin &&
        m_pInputPin->IsConnected())
        return StartStreamingLocked();
    return S_OK;
}

void CProcTransformFilter::SetFrameGeometry(const AM_MEDIA_TYPE *pmt, bool bSetMediaType)
{
    const VIDEOINFOHEADER *pvi = VideoInfoOf(pmt);
    if (!pvi)
    {
        // No frame can be described from this type.
        m_nWidth = m_nHeight = 0;
        m_nBitCount = m_nStride = m_nImageSize = 0;
        m_bGrayPalette = FALSE;
        m_nPaletteEntries = 0;
        return;
    }
    const BITMAPINFOHEADER &bih = pvi->bmiHeader;
    m_nWidth = bih.biWidth;
    m_nHeight = bih.biHeight;
    m_nBitCount = bih.biBitCount;
    // Rows are padded to whole 32-bit words. The integrator's calculation,
    // which the derived filter uses too: a frame too large for a media sample
    // has the image size 0, never a wrapped-around one.
    m_nStride = qx::FrameStride(bih.biWidth, bih.biBitCount);
    if (bSetMediaType)
        m_nImageSize = qx::FrameSize(bih.biWidth, bih.biHeight, bih.biBitCount);
    m_bGrayPalette = IsGrayPalette(pmt);

    if (bih.biBitCount == 8)
    {
        // The table follows the VIDEOINFOHEADER. It is cut to what m_Palette
        // holds and to what the format block holds.
        DWORD nDeclared = bih.biClrUsed ? bih.biClrUsed : 256;
        DWORD nFit = (pmt->cbFormat - sizeof(VIDEOINFOHEADER)) / sizeof(RGBQUAD);
        DWORD n = nDeclared;
        if (n > 256)
            n = 256;
        if (n > nFit)
            n = nFit;
        memcpy(m_Palette, pmt->pbFormat + sizeof(VIDEOINFOHEADER), n * sizeof(RGBQUAD));
        memset(m_Palette + n, 0, (256 - n) * sizeof(RGBQUAD));
        m_nPaletteEntries = n;
    }
    else if (bSetMediaType)
    {
        m_nPaletteEntries = 0;
    }
}

BOOL CProcTransformFilter::IsGrayPalette(const AM_MEDIA_TYPE *pmt)
{
    const VIDEOINFOHEADER *pvi = VideoInfoOf(pmt);
    if (!pvi)
        return FALSE;
    const BITMAPINFOHEADER &bih = pvi->bmiHeader;
    if (bih.biBitCount > 8)
        return FALSE;
    ULONGLONG nEntries = bih.biClrUsed ? bih.biClrUsed : (1ull << bih.biBitCount);
    // The table starts biSize bytes into the bitmap header; 64-bit sums keep
    // a huge biSize or biClrUsed from wrapping around.
    ULONGLONG offset = static_cast<ULONGLONG>(offsetof(VIDEOINFOHEADER, bmiHeader)) + bih.biSize;
    ULONGLONG end = offset + nEntries * sizeof(RGBQUAD);
    if (nEntries == 0 || end > pmt->cbFormat)
        return FALSE;
    const auto *pTable = reinterpret_cast<const RGBQUAD *>(pmt->pbFormat + offset);
    for (ULONGLONG i = 0; i < nEntries; ++i)
    {
        RGBQUAD entry;
        memcpy(&entry, pTable + i, sizeof(entry)); // the table may sit unaligned
        if (entry.rgbBlue != entry.rgbGreen || entry.rgbGreen != entry.rgbRed)
            return FALSE;
    }
    return TRUE;
}
