#include "TestMediaTypes.h"

#include <cstring>

namespace qxtest
{

CMediaType MakeVideoType(const VideoTypeSpec &spec)
{
    CMediaType mt(&MEDIATYPE_Video);
    mt.SetSubtype(&spec.subtype);
    mt.SetFormatType(&FORMAT_VideoInfo);
    LONG cb = static_cast<LONG>(sizeof(VIDEOINFOHEADER) + spec.palette.size() * sizeof(RGBQUAD)) +
              spec.nFormatSizeAdjust;
    std::vector<BYTE> block(sizeof(VIDEOINFOHEADER) + spec.palette.size() * sizeof(RGBQUAD) + 64, 0);
    auto *pvi = reinterpret_cast<VIDEOINFOHEADER *>(block.data());
    pvi->AvgTimePerFrame = 400000;
    BITMAPINFOHEADER &bih = pvi->bmiHeader;
    bih.biSize = sizeof(BITMAPINFOHEADER);
    bih.biWidth = spec.nWidth;
    bih.biHeight = spec.nHeight;
    bih.biPlanes = 1;
    bih.biBitCount = spec.nBitCount;
    bih.biCompression = spec.nCompression;
    DWORD stride = ((static_cast<DWORD>(spec.nWidth) * spec.nBitCount + 31) / 32) * 4;
    bih.biSizeImage = stride * static_cast<DWORD>(spec.nHeight < 0 ? -spec.nHeight : spec.nHeight);
    bih.biClrUsed = spec.nClrUsed;
    if (!spec.palette.empty())
        memcpy(block.data() + sizeof(VIDEOINFOHEADER), spec.palette.data(),
               spec.palette.size() * sizeof(RGBQUAD));
    if (cb < 0)
        cb = 0;
    mt.SetFormat(block.data(), static_cast<ULONG>(cb));
    mt.bFixedSizeSamples = TRUE;
    mt.lSampleSize = bih.biSizeImage;
    return mt;
}

CMediaType MakeRgb24(LONG nWidth, LONG nHeight)
{
    VideoTypeSpec spec;
    spec.nWidth = nWidth;
    spec.nHeight = nHeight;
    return MakeVideoType(spec);
}

std::vector<RGBQUAD> GrayRamp(DWORD nEntries)
{
    std::vector<RGBQUAD> table(nEntries);
    for (DWORD i = 0; i < nEntries; ++i)
    {
        BYTE v = static_cast<BYTE>(nEntries > 1 ? i * 255 / (nEntries - 1) : 0);
        table[i] = RGBQUAD{v, v, v, 0};
    }
    return table;
}

CMediaType MakeGray8(LONG nWidth, LONG nHeight, DWORD nEntries)
{
    VideoTypeSpec spec;
    spec.subtype = MEDIASUBTYPE_RGB8;
    spec.nWidth = nWidth;
    spec.nHeight = nHeight;
    spec.nBitCount = 8;
    spec.nClrUsed = nEntries == 256 ? 0 : nEntries;
    spec.palette = GrayRamp(nEntries);
    return MakeVideoType(spec);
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
