#include "PngWriter.h"

#include <algorithm>
#include <cstring>

#include "StagedFile.h"
#include "TextOut.h"

void EncodeSnapshot(qx::tool::CPngEncoder &encoder, const VideoGeometry &g, const uint8_t *pFrame,
                    std::vector<uint8_t> *pScratch, std::vector<uint8_t> *pPng)
{
    const bool bGray = g.bitCount == 8 && IsGrayPalette(g.palette, 256);
    const uint32_t width = static_cast<uint32_t>(g.width), rows = static_cast<uint32_t>(g.Rows());
    qx::tool::PngImage image;
    image.width = width;
    image.height = rows;
    image.gray = bGray;
    image.bgr = true;
    // Gray frames go to the encoder as they are: each palette index serves directly as the gray
    // level, without a lookup.
    if (bGray || g.bitCount == 24)
    {
        // The frame's own rows, top first.
        image.pTop = g.Row(pFrame, 0);
        // The difference of two row pointers is negative for bottom-up frames, so the encoder can
        // walk either layout. A single row has no second one to measure against, hence 0.
        image.stride = rows > 1 ? g.Row(pFrame, 1) - g.Row(pFrame, 0) : 0;
    }
    else
    {
        // Another palette: its colours, top-down.
        pScratch->resize(static_cast<size_t>(width) * 3 * rows);
        // Rows are packed without padding: at width 5, row 2 starts at byte 2 * 5 * 3 = 30.
        for (uint32_t y = 0; y < rows; ++y)
        {
            const uint8_t *pSrc = g.Row(pFrame, static_cast<int32_t>(y));
            uint8_t *pDst = &(*pScratch)[static_cast<size_t>(y) * width * 3];
            for (uint32_t x = 0; x < width; ++x)
            {
                const RGBQUAD &c = g.palette[pSrc[x]];
                pDst[3 * x] = c.rgbBlue;
                pDst[3 * x + 1] = c.rgbGreen;
                pDst[3 * x + 2] = c.rgbRed;
            }
        }
        image.pTop = pScratch->data();
        image.stride = static_cast<ptrdiff_t>(width) * 3;
    }
    encoder.Encode(image, pPng);
}

CSnapshotWriter::~CSnapshotWriter()
{
    // Finish reports errors; here the thread is only stopped.
    (void)Finish();
}

unsigned CSnapshotWriter::DefaultThreads()
{
    const unsigned cores = std::thread::hardware_concurrency();
    // The clamp also covers hardware_concurrency returning 0 when the count is unknown. 8 cores
    // give 2 threads, 16 give 4, cut to 3.
    return std::clamp(cores / 4, 1u, 3u);
}

ToolResult CSnapshotWriter::Start(bool overwrite)
{
    m_bOverwrite = overwrite;
    const unsigned threads = DefaultThreads();
    // Set before any thread exists, like m_bOverwrite, which the workers read without the lock.
    // With 2 threads, 3 jobs may wait while 2 are being encoded.
    m_nMaxPending = threads + 1;
    for (unsigned i = 0; i < threads; ++i)
        m_threads.emplace_back([this] { ThreadMain(); });
    m_bStarted = true;
    return ToolResult::Ok();
}

HRESULT CSnapshotWriter::Submit(const std::wstring &path, const VideoGeometry &geometry,
                                const uint8_t *pFrame, KeptFrame kept, HANDLE hAbort)
{
    // The job, with any copy of the pixels, is built before the lock is taken, so a large copy
    // doesn't hold up the workers.
    Job job{path, geometry, std::move(kept), {}};
    if (!job.kept)
        job.copy.assign(pFrame, pFrame + geometry.frameSize);
    std::unique_lock<std::mutex> lock(m_lock);
    if (!m_bStarted || m_bStopping)
        return E_UNEXPECTED;
    // Bounded, so that a slow disk holds the stream up instead of filling memory;
    // a stop of the graph (hAbort) ends the wait.
    while (m_jobs.size() >= m_nMaxPending && SUCCEEDED(m_hrFailure))
    {
        // hAbort is a kernel handle and cannot wake the condition variable, so the wait is cut
        // into 20 ms slices to poll it. S_FALSE means the frame was not queued.
        m_changed.wait_for(lock, std::chrono::milliseconds(20));
        if (hAbort && WaitForSingleObject(hAbort, 0) == WAIT_OBJECT_0)
            return S_FALSE;
    }
    if (FAILED(m_hrFailure))
        return m_hrFailure;
    m_jobs.push_back(std::move(job));
    // Workers and a waiting Submit share this condition variable; waking just one could pick the
    // wrong waiter.
    m_changed.notify_all();
    return S_OK;
}

ToolResult CSnapshotWriter::Finish()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Set under the lock, so a worker cannot miss it between testing its condition and going
        // to sleep. It is never reset: Submit returns E_UNEXPECTED from here on.
        m_bStopping = true;
        m_changed.notify_all();
    }
    for (std::thread &t : m_threads)
        t.join();
    // With the list empty, a second Finish, such as the destructor's, joins nothing and returns
    // the same result.
    m_threads.clear();
    std::lock_guard<std::mutex> lock(m_lock);
    return m_failure;
}

void CSnapshotWriter::ThreadMain()
{
    // Each thread keeps its encoder's work space and its file buffer.
    qx::tool::CPngEncoder encoder;
    std::vector<uint8_t> scratch, png;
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
        ToolResult r = WriteJob(encoder, job, &scratch, &png);
        std::lock_guard<std::mutex> lock(m_lock);
        if (!r && m_failure.IsOk()) // the first failure is the one reported
        {
            m_failure = r;
            m_hrFailure = E_FAIL;
            m_jobs.clear();
        }
        m_changed.notify_all();
    }
}

ToolResult CSnapshotWriter::WriteJob(qx::tool::CPngEncoder &encoder, const Job &job,
                                     std::vector<uint8_t> *pScratch, std::vector<uint8_t> *pPng)
{
    EncodeSnapshot(encoder, job.geometry, job.Frame(), pScratch, pPng);
    const std::vector<uint8_t> &png = *pPng;
    // Written under a temporary name and moved into place when whole: a
    // snapshot that fails (a full disk) leaves the file it would replace.
    CStagedFile file;
    ToolResult r = file.Open(job.path, m_bOverwrite, L"snapshot");
    if (!r)
        return r;
    DWORD written = 0;
    const BOOL ok = WriteFile(file.Handle(), png.data(), static_cast<DWORD>(png.size()), &written, nullptr);
    const DWORD error = ok ? ERROR_DISK_FULL : GetLastError(); // a short write: no room left
    if (!ok || written != png.size())
    {
        file.Discard();
        return ToolResult(kExitOutput, Format(L"cannot write the snapshot %ls: %ls", job.path.c_str(),
                                              DescribeWin32Error(error).c_str()));
    }
    return file.Commit();
}
