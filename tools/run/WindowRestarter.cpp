/*
 * Holds a frame back on the streaming thread while the main thread restarts the filter's window.
 * OnFrame() judges the frame, posts the pending restart, signals m_hWanted and sleeps. Serve()
 * takes the pending restart, toggles a setting and back, records the event and signals m_hDone.
 * m_lock guards the pending restart and the list of events. Attach() and SetAutomatic() come
 * before streaming, and Close() lets a sleeping frame go at the end.
 */
#include "WindowRestarter.h"

#include "FrameBytes.h"
#include "QXVAddGuids.h"
#include "TextOut.h"

// A constructor cannot report a failure, so Attach() checks the three handles.
CWindowRestarter::CWindowRestarter()
    : m_hWanted(CreateEventW(nullptr, FALSE, FALSE, nullptr))
    , m_hDone(CreateEventW(nullptr, FALSE, FALSE, nullptr))
    , m_hClosed(CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
}

CWindowRestarter::~CWindowRestarter()
{
    for (HANDLE h : {m_hWanted, m_hDone, m_hClosed})
        if (h)
            CloseHandle(h);
}

ToolResult CWindowRestarter::Attach(IBaseFilter *pFilter)
{
    if (!m_hWanted || !m_hDone || !m_hClosed)
        return ToolResult(kExitFailure, L"cannot create the events of the window's restarts");
    HRESULT hr = m_pVAdd.QueryFrom(pFilter, IID_IQXVAdd);
    if (FAILED(hr))
        return ToolResult(kExitModule, L"the filter has no IQXVAdd: " + DescribeHResult(hr));
    return ToolResult::Ok();
}

void CWindowRestarter::SetAutomatic(double cutThreshold, int64_t frameDuration)
{
    m_bAutomatic = true;
    m_cutThreshold = cutThreshold;
    m_Rule.SetCutThreshold(cutThreshold);
    m_Rule.SetFrameDuration(frameDuration);
}

HRESULT CWindowRestarter::OnFrame(const FrameView &frame)
{
    qx::tool::FrameFacts facts;
    facts.index = frame.index;
    // Reads and clears the flag in one step: several requests before a frame make one restart, and
    // one that comes later counts for the next frame.
    facts.requested = m_bRequested.exchange(false);
    if (m_bAutomatic)
    {
        facts.hasTime = frame.bHasTime;
        facts.start = frame.tStart;
        facts.discontinuity = frame.bDiscontinuity;
        facts.afterFlush = frame.bAfterFlush;
        const VideoGeometry &g = *frame.pGeometry;
        if (m_cutThreshold > 0)
        {
            const qx::tool::FrameRows rows{g.RowBytes(), g.stride, static_cast<size_t>(g.Rows())};
            // The first frame, or one after a change of size, has nothing to be compared with and
            // leaves the difference unset. Otherwise it is the mean per byte: a sum of 3,000,000
            // over 1,000,000 bytes gives 3.0.
            if (m_previous.size() == g.frameSize && rows.Bytes())
                facts.difference = static_cast<double>(qx::tool::SumAbsoluteDifference(m_previous.data(),
                                                                                       frame.pData, rows)) /
                                   static_cast<double>(rows.Bytes());
            m_previous.assign(frame.pData, frame.pData + g.frameSize);
        }
    }
    qx::tool::RestartCause cause = qx::tool::RestartCause::None;
    if (m_bAutomatic)
        cause = m_Rule.Judge(facts);
    else if (facts.requested && frame.index)
        cause = qx::tool::RestartCause::Request;
    if (cause == qx::tool::RestartCause::None)
        return S_OK;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_pending = {frame.index, cause};
        m_bPending = true;
    }
    SetEvent(m_hWanted);
    // The frame goes on when the restart is made, or unchanged when the run ends first.
    HANDLE waits[2] = {m_hDone, m_hClosed};
    // There is no timeout: streaming stands still until the main thread calls Serve() or Close().
    WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    return S_OK;
}

void CWindowRestarter::RestartThroughSettings()
{
    _ADDATTRIBUTES settings{};
    if (!m_pVAdd || FAILED(m_pVAdd->GetAddAttributes(&settings)))
        return;
    // With bPreserveFrameRate 0 and bAverage 1, the filter sees 1 and 1, then 0 and 1 again.
    _ADDATTRIBUTES changed = settings;
    if (settings.bPreserveFrameRate)
        changed.bAverage = !settings.bAverage;
    else
        changed.bPreserveFrameRate = 1;
    m_pVAdd->SetAddAttributes(changed);
    m_pVAdd->SetAddAttributes(settings);
}

void CWindowRestarter::Serve()
{
    qx::tool::RestartEvent event;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_bPending)
            return;
        event = m_pending;
    }
    // Called without m_lock, so that Events() need not wait for the filter.
    RestartThroughSettings();
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_bPending = false;
        m_events.push_back(event);
    }
    // Signalled last: the freed thread may post its next restart at once, and clearing m_bPending
    // after that would lose it.
    SetEvent(m_hDone);
}

void CWindowRestarter::Close()
{
    if (m_hClosed)
        SetEvent(m_hClosed);
}

std::vector<qx::tool::RestartEvent> CWindowRestarter::Events() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_events;
}
