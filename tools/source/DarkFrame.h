// The dark frame of --dark, read from a PNG (through the system's imaging
// codecs) or from a one-frame uncompressed AVI, and laid out as the input's
// frames are: the same row order and padding, so that the tap subtracts it
// byte for byte. Its size and format must be the input's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ToolResult.h"
#include "VideoFormat.h"

// kExitInput, with what differs, when the file is not a dark frame for `input`.
ToolResult LoadDarkFrame(const std::wstring &path, const VideoGeometry &input, std::vector<uint8_t> *pFrame);
