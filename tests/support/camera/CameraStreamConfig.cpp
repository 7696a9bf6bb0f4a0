// The test camera's IAMStreamConfig: its formats with their frame rate
// ranges, and the choice of one before the pin connects.
#include "TestCamera.h"

namespace
{

// Zero stands for "no rate stated", also when the format block is too short to hold one.
REFERENCE_TIME FrameTimeOf(const AM_MEDIA_TYPE &mt)
{
    return FormatBlockAtLeast(&mt, sizeof(VIDEOINFOHEADER))
               ? reinterpret_cast<const VIDEOINFOHEADER *>(mt.pbFormat)->AvgTimePerFrame
               : 0;
}

} // namespace

// Matches subtype and size first, then settles the frame time: a rate in range stated by the type
// wins, then the chosen one, then the format's own. The result is a copy, so the camera's list
// stays unchanged.
std::optional<CameraFormat> CCameraStream::FormatOf(const AM_MEDIA_TYPE &mt) const
{
    const CameraFormat *pFormat = FindCameraFormat(m_pCamera->Formats(), mt);
    if (!pFormat)
        return std::nullopt;
    CameraFormat format = *pFormat;
    if (m_Chosen)
    {
        if (m_Chosen->subtype != format.subtype || m_Chosen->width != format.width ||
            m_Chosen->height != format.height)
            return std::nullopt;
        format.frameTime = m_Chosen->frameTime;
    }
    // A type that states a rate in the format's range is sent at that rate.
    const REFERENCE_TIME t = FrameTimeOf(mt);
    // Times are durations, so the fastest rate is the lower bound. With a range of 200000 to
    // 400000, a stated 250000 is taken, while 0 or 500000 leaves the earlier value without
    // refusing the type.
    if (t >= format.Fastest() && t <= format.Slowest())
        format.frameTime = t;
    return format;
}

STDMETHODIMP CCameraStream::SetFormat(AM_MEDIA_TYPE *pmt)
{
    CAutoLock lock(m_pLock);
    if (IsConnected())
        return VFW_E_ALREADY_CONNECTED;
    if (!pmt)
    {
        m_Chosen.reset();
        return S_OK;
    }
    const CameraFormat *pFormat = FindCameraFormat(m_pCamera->Formats(), *pmt);
    if (!pFormat)
        return VFW_E_INVALIDMEDIATYPE;
    CameraFormat chosen = *pFormat;
    const REFERENCE_TIME t = FrameTimeOf(*pmt);
    // Unlike FormatOf, this refuses a stated rate outside the range, and the previous choice stays
    // in force. Zero passes and keeps the format's own rate.
    if (t && (t < pFormat->Fastest() || t > pFormat->Slowest()))
        return VFW_E_INVALIDMEDIATYPE;
    if (t)
        chosen.frameTime = t;
    m_Chosen = chosen;
    return S_OK;
}

STDMETHODIMP CCameraStream::GetFormat(AM_MEDIA_TYPE **ppmt)
{
    if (!ppmt)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    CMediaType mt;
    HRESULT hr = S_OK;
    // The connected type comes first, then the choice, then the first format in the list, which
    // must therefore not be empty. The caller frees the returned type.
    if (IsConnected())
        hr = mt.Set(m_mt);
    else
        hr = m_Chosen ? MakeCameraType(*m_Chosen, &mt) : MakeCameraType(m_pCamera->Formats().front(), &mt);
    if (FAILED(hr))
        return hr;
    *ppmt = CreateMediaType(&mt);
    return *ppmt ? S_OK : E_OUTOFMEMORY;
}

// The size reported here is what GetStreamCaps writes, so a caller's buffer must be at least that
// large.
STDMETHODIMP CCameraStream::GetNumberOfCapabilities(int *piCount, int *piSize)
{
    if (!piCount || !piSize)
        return E_POINTER;
    *piCount = static_cast<int>(m_pCamera->Formats().size());
    *piSize = sizeof(VIDEO_STREAM_CONFIG_CAPS);
    return S_OK;
}

STDMETHODIMP CCameraStream::GetStreamCaps(int iIndex, AM_MEDIA_TYPE **ppmt, BYTE *pSCC)
{
    if (!ppmt || !pSCC)
        return E_POINTER;
    const std::vector<CameraFormat> &formats = m_pCamera->Formats();
    // S_FALSE is a success code that marks the end of the list, so callers must not test with
    // SUCCEEDED alone.
    if (iIndex < 0 || static_cast<size_t>(iIndex) >= formats.size())
        return S_FALSE;
    const CameraFormat &f = formats[static_cast<size_t>(iIndex)];
    CMediaType mt;
    HRESULT hr = MakeCameraType(f, &mt);
    if (FAILED(hr))
        return hr;
    *ppmt = CreateMediaType(&mt);
    if (!*ppmt)
        return E_OUTOFMEMORY;
    VIDEO_STREAM_CONFIG_CAPS caps = {};
    caps.guid = FORMAT_VideoInfo;
    // Input, cropping and output sizes are all the frame size, so the pin offers no cropping or
    // scaling.
    caps.InputSize = caps.MinCroppingSize = caps.MaxCroppingSize = SIZE{f.width, f.height};
    caps.MinOutputSize = caps.MaxOutputSize = SIZE{f.width, f.height};
    caps.CropGranularityX = caps.CropGranularityY = caps.CropAlignX = caps.CropAlignY = 1;
    caps.OutputGranularityX = caps.OutputGranularityY = 1;
    caps.MinFrameInterval = f.Fastest();
    caps.MaxFrameInterval = f.Slowest();
    const LONG bitsPerFrame = static_cast<LONG>(mt.lSampleSize * 8);
    // The longest frame time gives the lowest bit rate: a 320x240 YUY2 frame has 1228800 bits, and
    // at 400000 per frame (25 a second) that makes 30720000.
    caps.MinBitsPerSecond = static_cast<LONG>(bitsPerFrame * (10000000.0 / static_cast<double>(f.Slowest())));
    caps.MaxBitsPerSecond = static_cast<LONG>(bitsPerFrame * (10000000.0 / static_cast<double>(f.Fastest())));
    *reinterpret_cast<VIDEO_STREAM_CONFIG_CAPS *>(pSCC) = caps;
    return S_OK;
}
