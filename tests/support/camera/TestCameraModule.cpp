// QXTestCamera.dll: test capture devices, entered in the system's video
// input device category by regsvr32, so that the device enumerator lists them
// as it lists cameras, and the settings page they name.
//   "QXVAdd Test Camera":      RGB24 160x120 (5 to 30 frames/s), 320x240 (5 to
//                              25) at 25 frames/s, and 176x144 at 15 (10 to 15)
//   "QXVAdd Test Camera YUY2": YUY2 160x120, 25 frames/s (needs a converter)
//   "QXVAdd Silent Camera":    RGB24 160x120, connects and runs, sends nothing
#include <windows.h>
#include <dshow.h>

#include "ClassFactory.h"
#include "ComPtr.h"
#include "DllEntry.h"
#include "Registration.h"
#include "CameraSettingsPage.h"
#include "TestCamera.h"

// {3C0F4A70-8E2B-4D57-A1C9-5B7E20D4F311}
const CLSID CLSID_QXTestCameraSettings = {
    0x3c0f4a70, 0x8e2b, 0x4d57, {0xa1, 0xc9, 0x5b, 0x7e, 0x20, 0xd4, 0xf3, 0x11}};

namespace
{

// {3C0F4A61-8E2B-4D57-A1C9-5B7E20D4F311}
const CLSID CLSID_QXTestCamera = {
    0x3c0f4a61, 0x8e2b, 0x4d57, {0xa1, 0xc9, 0x5b, 0x7e, 0x20, 0xd4, 0xf3, 0x11}};
// {3C0F4A62-8E2B-4D57-A1C9-5B7E20D4F311}
const CLSID CLSID_QXTestCameraYuy2 = {
    0x3c0f4a62, 0x8e2b, 0x4d57, {0xa1, 0xc9, 0x5b, 0x7e, 0x20, 0xd4, 0xf3, 0x11}};

// {3C0F4A63-8E2B-4D57-A1C9-5B7E20D4F311}
const CLSID CLSID_QXSilentCamera = {
    0x3c0f4a63, 0x8e2b, 0x4d57, {0xa1, 0xc9, 0x5b, 0x7e, 0x20, 0xd4, 0xf3, 0x11}};

// A REFERENCE_TIME counts units of 100 ns, so a frame's length is 10,000,000 divided by its rate:
// 25 frames/s give 400000. 30 and 15 do not divide evenly and are rounded to the nearest unit,
// 333333 and 666667.
constexpr REFERENCE_TIME kFrameTime25 = 400000;
constexpr REFERENCE_TIME kFrameTime30 = 333333;
constexpr REFERENCE_TIME kFrameTime15 = 666667;
constexpr REFERENCE_TIME kFrameTime10 = 1000000;
constexpr REFERENCE_TIME kFrameTime5 = 2000000;

CUnknown *CreateRgbCamera(LPUNKNOWN, HRESULT *phr)
{
    // The three times in a row are the frame's usual, shortest and longest length. The shortest
    // time is the highest rate: the first row runs at 25 frames/s and allows 30 down to 5.
    return new CTestCamera(CLSID_QXTestCamera,
                           {{MEDIASUBTYPE_RGB24, 160, 120, kFrameTime25, kFrameTime30, kFrameTime5},
                            {MEDIASUBTYPE_RGB24, 320, 240, kFrameTime25, kFrameTime25, kFrameTime5},
                            {MEDIASUBTYPE_RGB24, 176, 144, kFrameTime15, kFrameTime15, kFrameTime10}},
                           phr);
}

CUnknown *CreateYuy2Camera(LPUNKNOWN, HRESULT *phr)
{
    return new CTestCamera(CLSID_QXTestCameraYuy2, {{MEDIASUBTYPE_YUY2, 160, 120, kFrameTime25}}, phr);
}

CUnknown *CreateSilentCamera(LPUNKNOWN, HRESULT *phr)
{
    return new CTestCamera(CLSID_QXSilentCamera, {{MEDIASUBTYPE_RGB24, 160, 120, kFrameTime25}}, phr, true);
}

// A null subtype stands for any, so this one entry serves the RGB24 and the YUY2 cameras alike.
const AMOVIESETUP_MEDIATYPE kPinType = {&MEDIATYPE_Video, &MEDIASUBTYPE_NULL};

// The calling thread must have COM initialised, as regsvr32 does before it calls the register
// functions.
HRESULT Mapper(CComPtr<IFilterMapper2> &mapper)
{
    return CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                            reinterpret_cast<void **>(&mapper));
}

} // namespace

// The register functions below take CLSID and name from the first kDevices rows. A new camera
// therefore goes before the settings page, and kDevices grows with it, or the category never lists
// it.
CFactoryTemplate g_Templates[] = {
    {L"QXVAdd Test Camera", &CLSID_QXTestCamera, CreateRgbCamera, nullptr, nullptr},
    {L"QXVAdd Test Camera YUY2", &CLSID_QXTestCameraYuy2, CreateYuy2Camera, nullptr, nullptr},
    {L"QXVAdd Silent Camera", &CLSID_QXSilentCamera, CreateSilentCamera, nullptr, nullptr},
    {L"QXVAdd Test Camera Settings", &CLSID_QXTestCameraSettings, CCameraSettingsPage::CreateInstance,
     nullptr, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
// The devices come first; the page follows them.
constexpr int kDevices = 3;

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID lpReserved)
{
    return DllEntryPoint(hInstance, dwReason, lpReserved);
}

// The classes are entered first, then each camera in the device category. The first failure ends
// the work and is returned; entries made by then stay until DllUnregisterServer removes them.
STDAPI DllRegisterServer()
{
    HRESULT hr = AMovieDllRegisterServer2(TRUE);
    CComPtr<IFilterMapper2> mapper;
    if (SUCCEEDED(hr))
        hr = Mapper(mapper);
    for (int i = 0; i < kDevices && SUCCEEDED(hr); ++i)
    {
        // A GUID in braces takes 38 characters, and the terminating null makes 39.
        WCHAR instance[39];
        // The CLSID's text is the name of the entry within the category. DllUnregisterServer must
        // build the same text to find it again.
        StringFromGUID2(*g_Templates[i].m_ClsID, instance, 39);
        REGFILTERPINS pin = {
            const_cast<LPWSTR>(L"Capture"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kPinType};
        REGFILTER2 rf2 = {};
        // The version decides which half of the structure's union is read: 1 means the cPins and
        // rgPins set below.
        rf2.dwVersion = 1;
        // This merit keeps automatic graph building from picking a test camera, while the device
        // enumerator still lists it.
        rf2.dwMerit = MERIT_DO_NOT_USE;
        rf2.cPins = 1;
        rf2.rgPins = &pin;
        // RegisterFilter also reads this pointer: null asks it to create the moniker, so every
        // round starts with a new one.
        CComPtr<IMoniker> moniker;
        hr = mapper->RegisterFilter(*g_Templates[i].m_ClsID, g_Templates[i].m_Name, &moniker,
                                    &CLSID_VideoInputDeviceCategory, instance, &rf2);
    }
    return FAILED(hr) ? hr : S_OK;
}

STDAPI DllUnregisterServer()
{
    CComPtr<IFilterMapper2> mapper;
    if (SUCCEEDED(Mapper(mapper)))
        for (int i = 0; i < kDevices; ++i)
        {
            WCHAR instance[39];
            StringFromGUID2(*g_Templates[i].m_ClsID, instance, 39);
            mapper->UnregisterFilter(&CLSID_VideoInputDeviceCategory, instance, *g_Templates[i].m_ClsID);
        }
    // This runs even when the mapper could not be created, and its result alone is reported. A
    // category entry that is already gone does not make unregistering fail.
    const HRESULT hr = AMovieDllRegisterServer2(FALSE);
    return FAILED(hr) ? hr : S_OK;
}
