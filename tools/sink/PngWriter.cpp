#include "PngWriter.h"

#include <cstring>

#include "ComPtr.h"
#include "TextOut.h"

HRESULT EncodePng(IWICImagingFactory *pFactory, const VideoGeometry &g, const uint8_t *pFrame,
                  std::vector<uint8_t> *pPng)
{
    if (!pFactory || !pFrame || !pPng)
        return E_POINTER;
    const bool bGray = g.bitCount == 8 && IsGrayPalette(g.palette, 256);
    const UINT width = static_cast<UINT>(g.width), rows = static_cast<UINT>(g.Rows());

    // Top-down rows for WIC: 8-bit gray as it is, anything else as BGR.
    const UINT stride = bGray ? ((width + 3) & ~3u) : ((width * 3 + 3) & ~3u);
    std::vector<uint8_t> pixels(static_cast<size_t>(stride) * rows);
    for (UINT y = 0; y < rows; ++y)
    {
        const uint8_t *pSrc = g.Row(pFrame, static_cast<int32_t>(y));
        uint8_t *pDst = &pixels[static_cast<size_t>(y) * stride];
        if (bGray || g.bitCount == 24)
            memcpy(pDst, pSrc, g.RowBytes());
        else
            for (UINT x = 0; x < width; ++x)
            {
                const RGBQUAD &c = g.palette[pSrc[x]];
                pDst[3 * x] = c.rgbBlue;
                pDst[3 * x + 1] = c.rgbGreen;
                pDst[3 * x + 2] = c.rgbRed;
            }
    }

    CComPtr<IStream> pStream;
    HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &pStream);
    CComPtr<IWICBitmapEncoder> pEncoder;
    if (SUCCEEDED(hr))
        hr = pFactory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &pEncoder);
    if (SUCCEEDED(hr))
        hr = pEncoder->Initialize(pStream, WICBitmapEncoderNoCache);
    CComPtr<IWICBitmapFrameEncode> pFrameEncode;
    CComPtr<IPropertyBag2> pProperties;
    if (SUCCEEDED(hr))
        hr = pEncoder->CreateNewFrame(&pFrameEncode, &pProperties);
    if (SUCCEEDED(hr))
        hr = pFrameEncode->Initialize(pProperties);
    if (SUCCEEDED(hr))
        hr = pFrameEncode->SetSize(width, rows);
    const WICPixelFormatGUID wanted = bGray ? GUID_WICPixelFormat8bppGray : GUID_WICPixelFormat24bppBGR;
    WICPixelFormatGUID format = wanted;
    if (SUCCEEDED(hr))
        hr = pFrameEncode->SetPixelFormat(&format);
    if (SUCCEEDED(hr) && format != wanted)
        hr = WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    if (SUCCEEDED(hr))
        hr = pFrameEncode->WritePixels(rows, stride, static_cast<UINT>(pixels.size()), pixels.data());
    if (SUCCEEDED(hr))
        hr = pFrameEncode->Commit();
    if (SUCCEEDED(hr))
        hr = pEncoder->Commit();
    if (FAILED(hr))
        return hr;

    STATSTG stat = {};
    hr = pStream->Stat(&stat, STATFLAG_NONAME);
    if (FAILED(hr))
        return hr;
    HGLOBAL hMemory = nullptr;
    hr = GetHGlobalFromStream(pStream, &hMemory);
    if (FAILED(hr))
        return hr;
    const size_t cb = static_cast<size_t>(stat.cbSize.QuadPart);
    const void *pData = GlobalLock(hMemory);
    if (!pData)
        return E_OUTOFMEMORY;
    pPng->assign(static_cast<const uint8_t *>(pData), static_cast<const uint8_t *>(pData) + cb);
    GlobalUnlock(hMemory);
    return S_OK;
}

CSnapshotWriter::~CSnapshotWriter()
{
    // Finish reports errors; here the thread is only stopped.
    (void)Finish();
}

ToolResult CSnapshotWriter::Start(bool overwrite)
{
    m_bOverwrite = overwrite;
    std::promise<HRESULT> started;
    std::future<HRESULT> result = started.get_future();
    m_thread = std::thread([this, &started]() {
        HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        CComPtr<IWICImagingFactory> pFactory;
        if (SUCCEEDED(hr))
            hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IWICImagingFactory, reinterpret_cast<void **>(&pFactory));
        started.set_value(hr);
        if (SUCCEEDED(hr))
            ThreadMain(pFactory);
        pFactory.Release();
        if (hr != RPC_E_CHANGED_MODE)
            CoUninitialize();
    });
    const HRESULT hr = result.get();
    if (FAILED(hr))
    {
        m_thread.join();
        return ToolResult(kExitFailure, L"PNG snapshots need the Windows Imaging Component, which failed: " +
                                            DescribeHResult(hr));
    }
    m_bStarted = true;
    return ToolResult::Ok();
}

HRESULT CSnapshotWriter::Submit(const std::wstring &path, const VideoGeometry &geometry,
                                const uint8_t *pFrame, HANDLE hAbort)
{
    Job job{path, geometry, std::vector<uint8_t>(pFrame, pFrame + geometry.frameSize)};
    std::unique_lock<std::mutex> lock(m_lock);
    if (!m_bStarted || m_bStopping)
        return E_UNEXPECTED;
    // Bounded, so that a slow disk holds the stream up instead of filling memory;
    // a stop of the graph (hAbort) ends the wait.
    while (m_jobs.size() >= kMaxPending && SUCCEEDED(m_hrFailure))
    {
        m_changed.wait_for(lock, std::chrono::milliseconds(20));
        if (hAbort && WaitForSingleObject(hAbort, 0) == WAIT_OBJECT_0)
            return S_FALSE;
    }
    if (FAILED(m_hrFailure))
        return m_hrFailure;
    m_jobs.push_back(std::move(job));
    m_changed.notify_all();
    return S_OK;
}

ToolResult CSnapshotWriter::Finish()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_bStopping = true;
        m_changed.notify_all();
    }
    if (m_thread.joinable())
        m_thread.join();
    std::lock_guard<std::mutex> lock(m_lock);
    return m_failure;
}

uint64_t CSnapshotWriter::Written() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_nWritten;
}

void CSnapshotWriter::ThreadMain(IWICImagingFactory *pFactory)
{
    for (;;)
    {
        Job job;
        {
            std::unique_lock<std::mutex> lock(m_lock);
            m_changed.wait(lock, [this] { return !m_jobs.empty() || m_bStopping; });
            if (m_jobs.empty())
                return; // stopping, and everything is written
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        ToolResult r = WriteJob(pFactory, job);
        std::lock_guard<std::mutex> lock(m_lock);
        if (r)
            ++m_nWritten;
        else if (m_failure.IsOk()) // the first failure is the one reported
        {
            m_failure = r;
            m_hrFailure = E_FAIL;
            m_jobs.clear();
        }
        m_changed.notify_all();
    }
}

ToolResult CSnapshotWriter::WriteJob(IWICImagingFactory *pFactory, const Job &job)
{
    std::vector<uint8_t> png;
    HRESULT hr = EncodePng(pFactory, job.geometry, job.frame.data(), &png);
    if (FAILED(hr))
        return ToolResult(kExitFailure, Format(L"cannot encode the snapshot %ls: %ls", job.path.c_str(),
                                               DescribeHResult(hr).c_str()));
    HANDLE hFile = CreateFileW(job.path.c_str(), GENERIC_WRITE, 0, nullptr,
                               m_bOverwrite ? CREATE_ALWAYS : CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
    {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
            return ToolResult(
                kExitOutputExists,
                Format(L"the snapshot %ls exists; give --force to overwrite it", job.path.c_str()));
        return ToolResult(kExitOutput, Format(L"cannot write the snapshot %ls: %ls", job.path.c_str(),
                                              DescribeWin32Error(error).c_str()));
    }
    DWORD written = 0;
    const BOOL ok = WriteFile(hFile, png.data(), static_cast<DWORD>(png.size()), &written, nullptr);
    const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    CloseHandle(hFile);
    if (!ok || written != png.size())
    {
        DeleteFileW(job.path.c_str());
        return ToolResult(kExitOutput, Format(L"cannot write the snapshot %ls: %ls", job.path.c_str(),
                                              DescribeWin32Error(ok ? ERROR_WRITE_FAULT : error).c_str()));
    }
    return ToolResult::Ok();
}
