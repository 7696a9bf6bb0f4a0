// Media types for tests: uncompressed RGB video with a VIDEOINFOHEADER.
#pragma once

#include <BaseClasses.h>

#include <vector>

namespace qxtest
{

// RGB video of the given size; 8-bit types get a colour table of
// nPaletteEntries entries (biClrUsed = nClrUsed) right after the header.
struct VideoTypeDesc
{
    GUID subtype = MEDIASUBTYPE_RGB24;
    LONG nWidth = 32;
    LONG nHeight = 16;
    WORD nBitCount = 24;
    DWORD nCompression = BI_RGB;
    DWORD nClrUsed = 0;
    // Entries written after the VIDEOINFOHEADER; the format block is sized to hold them.
    std::vector<RGBQUAD> palette;
    // Extra bytes added to (or, if negative, cut from) the format block.
    LONG nFormatSizeAdjust = 0;
};

CMediaType MakeVideoType(const VideoTypeDesc &desc);
CMediaType MakeRgb24(LONG nWidth, LONG nHeight);
// 8-bit type whose table is a gray ramp of nEntries entries (biClrUsed 0 for 256).
CMediaType MakeGray8(LONG nWidth, LONG nHeight, DWORD nEntries = 256);
std::vector<RGBQUAD> GrayRamp(DWORD nEntries);

// The bitmap header of a VIDEOINFOHEADER type (the type must have one).
const BITMAPINFOHEADER &BitmapHeaderOf(const AM_MEDIA_TYPE &mt);

// Bytes of one frame of the type, rows padded to 32-bit words.
DWORD FrameSizeOf(const AM_MEDIA_TYPE &mt);

// Reference count of an object, read by an AddRef/Release pair.
ULONG RefCount(IUnknown *pUnk);

} // namespace qxtest
