// The formats a capture device's pin offers, read through IAMStreamConfig
// (a camera lists every size and frame rate range there) and its own media
// types, and the choice of one of them before the pin is connected.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <string>
#include <vector>

#include "ToolResult.h"

struct CaptureFormat
{
    std::wstring subtype; // "RGB24", "YUY2", ...
    long width = 0;
    long height = 0;
    REFERENCE_TIME frameTime = 0;    // the format's own, 100 ns units; 0 when not stated
    REFERENCE_TIME minFrameTime = 0; // the range IAMStreamConfig states (fastest, slowest); 0 when none
    REFERENCE_TIME maxFrameTime = 0;
    int capsIndex = -1; // its IAMStreamConfig entry; -1 for a type the pin offers only by enumeration

    // "RGB24 160x120, 25 frames/s (5 to 30 frames/s)"
    std::wstring Describe() const;
    bool CoversFrameTime(REFERENCE_TIME t) const;
};

// Every format of the pin, without repeats, IAMStreamConfig's first.
HRESULT ReadCaptureFormats(IPin *pPin, std::vector<CaptureFormat> *pFormats);

// --device-format WIDTHxHEIGHT[@FPS][:SUBTYPE]
struct DeviceFormatChoice
{
    long width = 0;
    long height = 0;
    double rate = 0;      // frames per second; 0: the format's own
    std::wstring subtype; // empty: any
};
bool ParseDeviceFormat(const std::wstring &text, DeviceFormatChoice *pChoice);

// Sets the pin to the format `choice` names (the first that fits), at the
// rate asked for. Nothing fits: kExitInput with the formats offered. text:
// the choice as the user wrote it, for the messages.
ToolResult ChooseCaptureFormat(IPin *pPin, const std::wstring &deviceName, const std::wstring &text,
                               const DeviceFormatChoice &choice);
