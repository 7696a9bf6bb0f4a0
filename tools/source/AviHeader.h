// The video format an AVI file declares, read from its headers: what the
// runtime's source will turn into frames. The tool reads it to know a gray
// file before that source turns it into RGB24.
#pragma once

#include <string>

#include "AviStructure.h"

using AviVideoFormat = qx::avi::VideoFormat;

// False when the file is no AVI or declares no video stream.
bool ReadAviVideoFormat(const std::wstring &path, AviVideoFormat *pFormat);
