/*
 * Turns a VideoType description into a DirectShow media type, and builds gray palettes that fit
 * its palette field. Build puts the palette straight after the VIDEOINFOHEADER in one format
 * block.
 */
#include "FilterTestSupport.h"

namespace qxfilter {

CMediaType VideoType::Build() const
{
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&FORMAT_VideoInfo);
    const ULONG size = static_cast<ULONG>(sizeof(VIDEOINFOHEADER) + palette.size() * sizeof(RGBQUAD));
    BYTE *block = mt.AllocFormatBuffer(size);
    auto *vih = reinterpret_cast<VIDEOINFOHEADER *>(block);
    vih->AvgTimePerFrame = 400000;
    BITMAPINFOHEADER &bmi = vih->bmiHeader;
    bmi.biSize = sizeof(BITMAPINFOHEADER);
    bmi.biWidth = width;
    bmi.biHeight = height;
    bmi.biPlanes = 1;
    bmi.biBitCount = bitCount;
    bmi.biCompression = compression;
    bmi.biClrUsed = clrUsed;
    // Rows are padded to 4 bytes: 321 pixels at 24 bits take 963 bytes, and the formula gives 241
    // * 4 = 964.
    const LONG stride = ((width * bitCount + 31) / 32) * 4;
    bmi.biSizeImage = static_cast<DWORD>(stride * (height < 0 ? -height : height));
    if (!palette.empty())
        memcpy(block + sizeof(VIDEOINFOHEADER), palette.data(), palette.size() * sizeof(RGBQUAD));
    // The delta changes the declared length but not the allocation, so -1 describes a block one
    // byte short.
    mt.cbFormat = static_cast<ULONG>(static_cast<LONG>(size) + formatBytesDelta);
    mt.bFixedSizeSamples = TRUE;
    mt.lSampleSize = bmi.biSizeImage;
    return mt;
}

std::vector<RGBQUAD> GrayRamp(int entries)
{
    std::vector<RGBQUAD> table(static_cast<size_t>(entries));
    for (int i = 0; i < entries; ++i) {
        // With 16 entries the step is 17; a single entry gives 0 and avoids dividing by zero.
        const BYTE v = static_cast<BYTE>(entries > 1 ? i * 255 / (entries - 1) : 0);
        table[static_cast<size_t>(i)] = {v, v, v, 0};
    }
    return table;
}

} // namespace qxfilter
