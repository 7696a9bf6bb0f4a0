/*
 * Builds complete CMediaType values for RGB video and reads sizes back from them. MakeRgb24 and
 * MakeGray8 only fill in a VideoTypeDesc; MakeVideoType does the work, laying out header and
 * colour table in a temporary block that SetFormat copies into the type. FrameSizeOf uses the same
 * row rule, so it matches lSampleSize for a type whose header was not cut short.
 */
#include "TestMediaTypes.h"

#include <cstring>

namespace qxtest
{

CMediaType MakeVideoType(const VideoTypeDesc &desc)
{
    CMediaType mt(&MEDIATYPE_Video);
    mt.SetSubtype(&desc.subtype);
    mt.SetFormatType(&FORMAT_VideoInfo);
    LONG cb = static_cast<LONG>(sizeof(VIDEOINFOHEADER) + desc.palette.size() * sizeof(RGBQUAD)) +
              desc.nFormatSizeAdjust;
    // The 64 spare zero bytes back a positive nFormatSizeAdjust, which must not exceed 64, since
    // SetFormat reads cb bytes from here.
    std::vector<BYTE> block(sizeof(VIDEOINFOHEADER) + desc.palette.size() * sizeof(RGBQUAD) + 64, 0);
    auto *pvi = reinterpret_cast<VIDEOINFOHEADER *>(block.data());
    pvi->AvgTimePerFrame = 400000;
    BITMAPINFOHEADER &bih = pvi->bmiHeader;
    bih.biSize = sizeof(BITMAPINFOHEADER);
    bih.biWidth = desc.nWidth;
    bih.biHeight = desc.nHeight;
    bih.biPlanes = 1;
    bih.biBitCount = desc.nBitCount;
    bih.biCompression = desc.nCompression;
    // Rows are rounded up to four bytes: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3
    // words, 12 bytes.
    DWORD stride = ((static_cast<DWORD>(desc.nWidth) * desc.nBitCount + 31) / 32) * 4;
    bih.biSizeImage = stride * static_cast<DWORD>(desc.nHeight < 0 ? -desc.nHeight : desc.nHeight);
    bih.biClrUsed = desc.nClrUsed;
    if (!desc.palette.empty())
        memcpy(block.data() + sizeof(VIDEOINFOHEADER), desc.palette.data(),
               desc.palette.size() * sizeof(RGBQUAD));
    if (cb < 0)
        cb = 0;
    mt.SetFormat(block.data(), static_cast<ULONG>(cb));
    mt.bFixedSizeSamples = TRUE;
    mt.lSampleSize = bih.biSizeImage;
    return mt;
}

CMediaType MakeRgb24(LONG nWidth, LONG nHeight)
{
    VideoTypeDesc desc;
    desc.nWidth = nWidth;
    desc.nHeight = nHeight;
    return MakeVideoType(desc);
}

std::vector<RGBQUAD> GrayRamp(DWORD nEntries)
{
    std::vector<RGBQUAD> table(nEntries);
    for (DWORD i = 0; i < nEntries; ++i)
    {
        // Four entries give 0, 85, 170 and 255; a single entry is black, which also avoids
        // dividing by zero.
        BYTE v = static_cast<BYTE>(nEntries > 1 ? i * 255 / (nEntries - 1) : 0);
        table[i] = RGBQUAD{v, v, v, 0};
    }
    return table;
}

CMediaType MakeGray8(LONG nWidth, LONG nHeight, DWORD nEntries)
{
    VideoTypeDesc desc;
    desc.subtype = MEDIASUBTYPE_RGB8;
    desc.nWidth = nWidth;
    desc.nHeight = nHeight;
    desc.nBitCount = 8;
    // For 8 bits, zero stands for the full table of 256.
    desc.nClrUsed = nEntries == 256 ? 0 : nEntries;
    desc.palette = GrayRamp(nEntries);
    return MakeVideoType(desc);
}

const BITMAPINFOHEADER &BitmapHeaderOf(const AM_MEDIA_TYPE &mt)
{
    return reinterpret_cast<const VIDEOINFOHEADER *>(mt.pbFormat)->bmiHeader;
}

DWORD FrameSizeOf(const AM_MEDIA_TYPE &mt)
{
    const BITMAPINFOHEADER &bih = BitmapHeaderOf(mt);
    DWORD stride = ((static_cast<DWORD>(bih.biWidth) * bih.biBitCount + 31) / 32) * 4;
    return stride * static_cast<DWORD>(bih.biHeight < 0 ? -bih.biHeight : bih.biHeight);
}

ULONG RefCount(IUnknown *pUnk)
{
    pUnk->AddRef();
    return pUnk->Release();
}

} // namespace qxtest
