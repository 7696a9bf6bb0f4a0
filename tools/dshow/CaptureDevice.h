// The system's video capture devices, as the device enumerator lists them in
// the video input category: cameras, frame grabbers, and any other source
// registered there. A device is chosen by its index in that list or by name.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <string>
#include <vector>

#include "ComPtr.h"
#include "ToolResult.h"

struct CaptureDevice
{
    std::wstring name;                 // the friendly name
    CComPtr<IMoniker> pMoniker;        // binds to the device's filter
    std::vector<std::wstring> formats; // "RGB24 320x240, 25 frames/s"; filled on request
    bool formatsRead = false;
    std::wstring formatError; // why the formats could not be read, if so
};

// Every video input device, in the enumerator's order; an empty list when
// there is none. withFormats opens each device to read the formats it offers.
ToolResult ListCaptureDevices(bool withFormats, std::vector<CaptureDevice> *pDevices);

// The device named by `choice`: a number is an index into the list; anything
// else is a name, matched whole (ignoring case) or, failing that, as the one
// name that contains it. Failures carry kExitInput and say what there is.
ToolResult OpenCaptureDevice(const std::wstring &choice, IBaseFilter **ppFilter, std::wstring *pName);

// The pin that sends the captured video: the first output pin in the capture
// category, else the first output pin.
HRESULT FindCapturePin(IBaseFilter *pFilter, IPin **ppPin);

// The text of --list-devices (with the formats where they were read).
std::wstring DescribeCaptureDevices(const std::vector<CaptureDevice> &devices);
