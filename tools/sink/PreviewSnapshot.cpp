/*
 * Turns a pending request into as many as two queued PNG files, the output frame and the tap's
 * current input frame, and leaves a line of text for the user. OnFrame takes the request flag,
 * hands the frames to the writer, whose threads encode them, and stores the report until
 * TakeReports collects it.
 */
#include "PreviewSnapshot.h"

#include "InputTap.h"
#include "TextOut.h"

CPreviewSnapshot::CPreviewSnapshot(const CInputTap *pTap, std::wstring folder, std::wstring stem,
                                   HANDLE hAbort)
    : m_pTap(pTap)
    , m_Folder(std::move(folder))
    , m_Stem(std::move(stem))
    , m_hAbort(hAbort)
{
    if (!m_Folder.empty() && m_Folder.back() != L'\\' && m_Folder.back() != L'/')
        m_Folder += L'\\';
}

HRESULT CPreviewSnapshot::OnFrame(const FrameView &frame)
{
    // Test and clear are one step, so a request made during this call stays set for the next
    // frame; several requests before one frame give one snapshot.
    if (!m_bRequested.exchange(false))
        return S_OK;
    SYSTEMTIME now;
    GetLocalTime(&now);
    const std::wstring base =
        m_Folder + m_Stem +
        Format(L"-%06llu-%04u%02u%02u-%02u%02u%02u", static_cast<unsigned long long>(frame.index), now.wYear,
               now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond);
    const std::wstring output = base + L".png", input = base + L"-input.png";
    // The input frame is the one the tap is passing on right now; both are copied.
    const uint8_t *pInput = frame.bHasTime && m_pTap ? m_pTap->CurrentFrame(frame.tStart) : nullptr;
    HRESULT hr = m_Writer.Submit(output, *frame.pGeometry, frame.pData, nullptr, m_hAbort);
    if (SUCCEEDED(hr) && pInput)
        hr = m_Writer.Submit(input, m_pTap->Geometry(), pInput, nullptr, m_hAbort);
    std::wstring report;
    if (FAILED(hr))
        report = L"snapshot: not taken, an earlier snapshot could not be written";
    else if (!pInput)
        report = Format(L"snapshot: output frame %llu to %ls (its input frame was not found)",
                        static_cast<unsigned long long>(frame.index), output.c_str());
    else
        report = Format(L"snapshot: output frame %llu to %ls, its input frame to %ls",
                        static_cast<unsigned long long>(frame.index), output.c_str(), input.c_str());
    // Locked only now, so that a wait inside Submit does not hold up TakeReports.
    std::lock_guard<std::mutex> lock(m_lock);
    m_Reports.push_back(report);
    return S_OK;
}

std::vector<std::wstring> CPreviewSnapshot::TakeReports()
{
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<std::wstring> reports;
    // The swap empties the list, so each line is handed out once.
    reports.swap(m_Reports);
    return reports;
}
