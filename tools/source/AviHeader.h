// The video format an AVI file declares, read from its headers: what the
// runtime's source will turn into frames. The tool reads it to know a gray
// file before that source turns it into RGB24.
#pragma once

#include <cstdint>
#include <string>

struct AviVideoFormat
{
    uint32_t compression = 0; // biCompression: 0 for BI_RGB, else a FOURCC
    int32_t width = 0;
    int32_t height = 0;
    uint16_t bitCount = 0;
    bool grayPalette = false; // an 8-bit BI_RGB stream whose palette is the gray ramp

    // 8-bit gray samples: a gray FOURCC, or palette indices into the gray ramp.
    bool Gray() const;
    // Gray rows stored packed (a FOURCC format), not padded to 4 bytes as DIBs are.
    bool PackedGray() const;
};

// False when the file is no AVI or declares no video stream.
bool ReadAviVideoFormat(const std::wstring &path, AviVideoFormat *pFormat);
