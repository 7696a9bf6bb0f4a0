// The uncompressed frame layouts the tool handles (RGB24 and 8-bit gray, as
// DIBs in a VIDEOINFOHEADER), and plain-words descriptions of media types.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "MediaType.h"

struct VideoGeometry
{
    int32_t width = 0;
    int32_t height = 0; // as in the bitmap header: negative for top-down rows
    int32_t bitCount = 0;
    size_t stride = 0; // bytes per row, padded to 32 bits
    size_t frameSize = 0;
    REFERENCE_TIME avgTimePerFrame = 0; // 0 when the type does not say
    RGBQUAD palette[256] = {};          // 8-bit frames

    int32_t Rows() const { return height < 0 ? -height : height; }
    bool TopDown() const { return height < 0; }
    size_t RowBytes() const { return static_cast<size_t>(width) * (bitCount / 8); }
    // The row that is `y` from the top of the image.
    const uint8_t *Row(const uint8_t *pFrame, int32_t y) const
    {
        return pFrame + static_cast<size_t>(TopDown() ? y : Rows() - 1 - y) * stride;
    }
};

// The geometry of an uncompressed RGB24 or RGB8 type with a VIDEOINFOHEADER;
// false for any other type or an inconsistent header.
bool GeometryFromMediaType(const AM_MEDIA_TYPE &mt, VideoGeometry *pGeometry);

// True when every palette entry i is the gray level (i, i, i).
bool IsGrayPalette(const RGBQUAD *pPalette, uint32_t entries);

// An uncompressed type: RGB24, or RGB8 with a gray palette; a negative height
// for top-down rows (the built-in source offers bottom-up ones).
HRESULT MakeVideoType(int32_t width, int32_t height, bool gray, REFERENCE_TIME avgTimePerFrame,
                      CMediaType *pmt);

// "video RGB24 320x240", "video YUY2 640x480", "audio PCM 44100 Hz 2 ch", "byte stream".
std::wstring DescribeMediaType(const AM_MEDIA_TYPE &mt);
