/*
 * Converts between DirectShow media types and the plain frame layout in VideoGeometry, and
 * describes types in words. GeometryFromMediaType reads a type and accepts only uncompressed RGB24
 * and RGB8 with a VIDEOINFOHEADER; MakeVideoType builds such types with the same row padding and
 * palette position. DescribeMediaType takes any type, and falls back to GUID text where it knows
 * no name.
 */
#include "VideoFormat.h"

#include <cwchar>

#include <dvdmedia.h>
#include <mmreg.h>

#include "TextOut.h"

namespace
{

struct NamedSubtype
{
    const GUID *pGuid;
    const wchar_t *name;
};

// These subtypes have GUIDs of their own that carry no FOURCC, so they need a table.
const NamedSubtype kVideoSubtypes[] = {
    {&MEDIASUBTYPE_RGB24, L"RGB24"},   {&MEDIASUBTYPE_RGB32, L"RGB32"},   {&MEDIASUBTYPE_ARGB32, L"ARGB32"},
    {&MEDIASUBTYPE_RGB565, L"RGB565"}, {&MEDIASUBTYPE_RGB555, L"RGB555"}, {&MEDIASUBTYPE_RGB8, L"RGB8"},
    {&MEDIASUBTYPE_RGB4, L"RGB4"},     {&MEDIASUBTYPE_RGB1, L"RGB1"},
};

// FOURCC subtypes share the base GUID XXXXXXXX-0000-0010-8000-00AA00389B71.
bool IsFourCCSubtype(const GUID &g)
{
    static const BYTE tail[8] = {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    // Data1 is left out of the comparison because it holds the code itself.
    return g.Data2 == 0x0000 && g.Data3 == 0x0010 && memcmp(g.Data4, tail, 8) == 0;
}

std::wstring FourCC(DWORD code)
{
    std::wstring s;
    for (int i = 0; i < 4; ++i)
    {
        // The lowest byte is the first character: 0x32315659 reads as "YV12". Bytes outside
        // printable ASCII become question marks.
        const wchar_t c = static_cast<wchar_t>((code >> (8 * i)) & 0xFF);
        s += (c >= 32 && c < 127) ? c : L'?';
    }
    while (!s.empty() && s.back() == L' ')
        s.pop_back();
    return s;
}

std::wstring GuidText(const GUID &g)
{
    wchar_t text[64];
    StringFromGUID2(g, text, 64);
    return text;
}

std::wstring SubtypeName(const GUID &subtype)
{
    for (const NamedSubtype &n : kVideoSubtypes)
        if (subtype == *n.pGuid)
            return n.name;
    if (IsFourCCSubtype(subtype))
        return FourCC(subtype.Data1);
    return GuidText(subtype);
}

const BITMAPINFOHEADER *VideoHeader(const AM_MEDIA_TYPE &mt)
{
    // The format type alone does not prove that the block is large enough, so size and pointer are
    // tested before the cast. The result points into the block of mt and must not outlive it.
    if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER) && mt.pbFormat)
        return &reinterpret_cast<const VIDEOINFOHEADER *>(mt.pbFormat)->bmiHeader;
    if (mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= sizeof(VIDEOINFOHEADER2) && mt.pbFormat)
        return &reinterpret_cast<const VIDEOINFOHEADER2 *>(mt.pbFormat)->bmiHeader;
    return nullptr;
}

} // namespace

// Entry i must be (i, i, i); the reserved byte is ignored. Zero entries count as gray, and the
// caller must supply at least `entries` readable items.
bool IsGrayPalette(const RGBQUAD *pPalette, uint32_t entries)
{
    for (uint32_t i = 0; i < entries; ++i)
        if (pPalette[i].rgbRed != i || pPalette[i].rgbGreen != i || pPalette[i].rgbBlue != i)
            return false;
    return true;
}

// Writes *pGeometry only on success, so a caller's value survives a refused type.
bool GeometryFromMediaType(const AM_MEDIA_TYPE &mt, VideoGeometry *pGeometry)
{
    if (mt.majortype != MEDIATYPE_Video || mt.formattype != FORMAT_VideoInfo)
        return false;
    if (mt.subtype != MEDIASUBTYPE_RGB24 && mt.subtype != MEDIASUBTYPE_RGB8)
        return false;
    const BYTE *pFormat = FormatBlockAtLeast(&mt, sizeof(VIDEOINFOHEADER));
    if (!pFormat)
        return false;
    const auto *pVih = reinterpret_cast<const VIDEOINFOHEADER *>(pFormat);
    const BITMAPINFOHEADER &bih = pVih->bmiHeader;
    const int32_t bits = mt.subtype == MEDIASUBTYPE_RGB24 ? 24 : 8;
    // Height may have either sign, as negative means top-down rows, but neither dimension may be
    // zero or exceed 65536 in size. The bit count must agree with the subtype.
    if (bih.biCompression != BI_RGB || bih.biBitCount != bits || bih.biWidth <= 0 || bih.biHeight == 0 ||
        bih.biWidth > 65536 || bih.biHeight > 65536 || bih.biHeight < -65536)
        return false;

    VideoGeometry g;
    g.width = bih.biWidth;
    g.height = bih.biHeight;
    g.bitCount = bits;
    // Rows are padded to a multiple of four bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) /
    // 32 is 4, and the stride is 16 bytes.
    g.stride = ((static_cast<size_t>(g.width) * bits + 31) / 32) * 4;
    g.frameSize = g.stride * static_cast<size_t>(g.Rows());
    g.avgTimePerFrame = pVih->AvgTimePerFrame > 0 ? pVih->AvgTimePerFrame : 0;
    if (bits == 8)
    {
        // The palette follows the header; a type without one means the gray ramp.
        uint32_t entries = bih.biClrUsed ? bih.biClrUsed : 256;
        // More than 256 entries would overrun g.palette in the copy below.
        if (entries > 256)
            return false;
        // Uses biSize rather than the structure's size, because a longer header pushes the palette
        // back.
        const size_t paletteOffset = offsetof(VIDEOINFOHEADER, bmiHeader) + bih.biSize;
        // The ramp goes in first, so entries the type does not supply stay gray: with 16 colours
        // given, 16 to 255 keep it.
        for (uint32_t i = 0; i < 256; ++i)
            g.palette[i] = {static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0};
        // A block too short for its stated palette is still accepted and keeps the full ramp. With
        // a 40-byte header the palette starts at 88, so 256 entries need 1112 bytes.
        if (bih.biSize >= sizeof(BITMAPINFOHEADER) &&
            mt.cbFormat >= paletteOffset + entries * sizeof(RGBQUAD))
            memcpy(g.palette, pFormat + paletteOffset, entries * sizeof(RGBQUAD));
    }
    *pGeometry = g;
    return true;
}

HRESULT MakeVideoType(int32_t width, int32_t height, bool gray, REFERENCE_TIME avgTimePerFrame,
                      CMediaType *pmt)
{
    // A gray type carries its 256 palette entries directly behind the header, in the same
    // allocation.
    const ULONG cbFormat = sizeof(VIDEOINFOHEADER) + (gray ? 256 * sizeof(RGBQUAD) : 0);
    pmt->InitMediaType();
    BYTE *pFormat = pmt->AllocFormatBuffer(cbFormat);
    // By now *pmt has been reset, so its former content is gone even on failure.
    if (!pFormat)
        return E_OUTOFMEMORY;
    auto *pVih = reinterpret_cast<VIDEOINFOHEADER *>(pFormat);
    const int32_t bits = gray ? 8 : 24;
    const DWORD stride = ((static_cast<DWORD>(width) * bits + 31) / 32) * 4;
    pVih->AvgTimePerFrame = avgTimePerFrame;
    BITMAPINFOHEADER &bih = pVih->bmiHeader;
    bih.biSize = sizeof(BITMAPINFOHEADER);
    bih.biWidth = width;
    bih.biHeight = height;
    bih.biPlanes = 1;
    bih.biBitCount = static_cast<WORD>(bits);
    bih.biCompression = BI_RGB;
    bih.biSizeImage = stride * static_cast<DWORD>(height < 0 ? -height : height); // negative: top-down rows
    // Frame time is in units of 100 ns, 10000000 to the second. A 320x240 gray frame is 76800
    // bytes; at 400000 units that gives 15360000 bits per second. The ull factors keep the product
    // in 64 bits, and a zero time gives 0 instead of a division by zero.
    pVih->dwBitRate =
        static_cast<DWORD>(avgTimePerFrame ? bih.biSizeImage * 8ull * 10000000ull / avgTimePerFrame : 0);
    if (gray)
    {
        bih.biClrUsed = 256;
        auto *pPalette = reinterpret_cast<RGBQUAD *>(pFormat + sizeof(VIDEOINFOHEADER));
        for (int i = 0; i < 256; ++i)
            pPalette[i] = {static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0};
    }
    pmt->majortype = MEDIATYPE_Video;
    pmt->subtype = gray ? MEDIASUBTYPE_RGB8 : MEDIASUBTYPE_RGB24;
    pmt->formattype = FORMAT_VideoInfo;
    pmt->bFixedSizeSamples = TRUE;
    pmt->bTemporalCompression = FALSE;
    // Uncompressed frames all have the same size, so the sample size is that of the image.
    pmt->lSampleSize = bih.biSizeImage;
    return S_OK;
}

std::wstring DescribeMediaType(const AM_MEDIA_TYPE &mt)
{
    if (mt.majortype == MEDIATYPE_Stream)
        return L"byte stream";
    if (mt.majortype == MEDIATYPE_Video)
    {
        std::wstring text = L"video " + SubtypeName(mt.subtype);
        if (const BITMAPINFOHEADER *pBih = VideoHeader(mt))
        {
            // The sign of the height only gives the row order, so it is dropped here.
            text += Format(L" %ldx%ld", static_cast<long>(pBih->biWidth),
                           static_cast<long>(pBih->biHeight < 0 ? -pBih->biHeight : pBih->biHeight));
            if (mt.subtype == MEDIASUBTYPE_RGB8 && mt.formattype == FORMAT_VideoInfo)
            {
                VideoGeometry g;
                // The remark needs a type that GeometryFromMediaType accepts. An RGB8 type without
                // a palette comes back with the gray ramp and gets no remark.
                if (GeometryFromMediaType(mt, &g) && !IsGrayPalette(g.palette, 256))
                    text += L" (colour palette)";
            }
        }
        return text;
    }
    if (mt.majortype == MEDIATYPE_Audio)
    {
        std::wstring text = L"audio";
        // The last two bytes of WAVEFORMATEX are cbSize, which is not read here, so the 16-byte
        // form without it is enough.
        if (mt.formattype == FORMAT_WaveFormatEx && mt.pbFormat && mt.cbFormat >= sizeof(WAVEFORMATEX) - 2)
        {
            const auto *pWfx = reinterpret_cast<const WAVEFORMATEX *>(mt.pbFormat);
            text +=
                pWfx->wFormatTag == WAVE_FORMAT_PCM ? L" PCM" : Format(L" format 0x%04X", pWfx->wFormatTag);
            text +=
                Format(L" %lu Hz %u ch", static_cast<unsigned long>(pWfx->nSamplesPerSec), pWfx->nChannels);
        }
        else
            text += L" " + SubtypeName(mt.subtype);
        return text;
    }
    if (mt.majortype == MEDIATYPE_Text)
        return L"text";
    // The major type is given as a GUID, while the subtype may still resolve to a name or FOURCC.
    return L"media type " + GuidText(mt.majortype) + L" / " + SubtypeName(mt.subtype);
}
