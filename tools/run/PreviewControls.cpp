/*
 * Turns the preview's key presses into actions and measures the rate of its output frames.
 * HandleKeys drains the window's keys through Act, then passes on the snapshot reports; setting
 * keys go through ChangeSettings to the filter. CountFrames works apart from the keys and feeds
 * MeasuredRate.
 */
#include "PreviewControls.h"

#include "ComPtr.h"
#include "InputTap.h"
#include "PreviewSnapshot.h"
#include "PreviewWindow.h"
#include "QXVAddGuids.h"
#include "QXVAddInterfaces.h"
#include "TextOut.h"

namespace
{

// The rate is measured over at least this long.
constexpr ULONGLONG kRateSpanMs = 1000;

} // namespace

CPreviewControls::CPreviewControls(IBaseFilter *pFilter, CPreviewWindow *pWindow, CPreviewSnapshot *pSnapshot,
                                   Say say, std::function<void()> restart)
    : m_pFilter(pFilter)
    , m_pWindow(pWindow)
    , m_pSnapshot(pSnapshot)
    , m_Say(std::move(say))
    , m_Restart(std::move(restart))
{
}

// The keys here and the cases in Act are kept in step by hand; the keys that end the preview have
// no case there.
const wchar_t *CPreviewControls::KeyList()
{
    return L"preview keys: S snapshot (the integrated and the input frame as PNG), R restart the window,\n"
           L"  Space effect on/off, A averaging on/off, + and - one frame more or fewer (2 to 10),\n"
           L"  1 picture at 1:1, F fit the screen, H or F1 these keys, Esc or q end";
}

void CPreviewControls::HandleKeys()
{
    for (wchar_t key : m_pWindow->TakeKeys())
        Act(key);
    // Asked for on every call, with or without a key, so a report that comes in after its S key is
    // still told.
    if (m_pSnapshot)
        for (const std::wstring &report : m_pSnapshot->TakeReports())
            m_Say(report);
}

void CPreviewControls::CountFrames(uint64_t outputFrames)
{
    const ULONGLONG now = GetTickCount64();
    // The first call, or a count that has fallen, only sets a new starting point: the unsigned
    // difference would otherwise wrap to a huge rate. The last rate stays until a new span is
    // full.
    if (!m_tMeasured || outputFrames < m_nMeasuredFrames)
    {
        m_tMeasured = now;
        m_nMeasuredFrames = outputFrames;
        return;
    }
    if (now - m_tMeasured < kRateSpanMs)
        return;
    // Uses the time that really passed: 30 frames in 1250 ms give 24.0.
    m_Rate = static_cast<double>(outputFrames - m_nMeasuredFrames) * 1000.0 /
             static_cast<double>(now - m_tMeasured);
    m_tMeasured = now;
    m_nMeasuredFrames = outputFrames;
}

void CPreviewControls::ChangeSettings(const std::function<void(_ADDATTRIBUTES &)> &change)
{
    CComPtr<IQXVAdd> pVAdd;
    _ADDATTRIBUTES a{};
    HRESULT hr = pVAdd.QueryFrom(m_pFilter, IID_IQXVAdd);
    if (SUCCEEDED(hr))
        hr = pVAdd->GetAddAttributes(&a);
    if (SUCCEEDED(hr))
    {
        // Works on settings read just now, so a change made elsewhere, as in the property pages,
        // is kept. If the read fails, nothing is altered or written.
        change(a);
        hr = pVAdd->SetAddAttributes(a);
    }
    if (FAILED(hr))
        m_Say(L"the filter did not take the change: " + DescribeHResult(hr));
}

void CPreviewControls::Act(wchar_t key)
{
    switch (key)
    {
    case L'S':
        if (m_pSnapshot)
            m_pSnapshot->Request();
        break;
    case L'R':
        m_Restart();
        break;
    case L' ':
        ChangeSettings([](_ADDATTRIBUTES &a) { a.bEnable = !a.bEnable; });
        break;
    case L'A':
        ChangeSettings([](_ADDATTRIBUTES &a) { a.bAverage = !a.bAverage; });
        break;
    case L'+':
    case L'-':
        ChangeSettings([key](_ADDATTRIBUTES &a) {
            const int32_t n = a.nFrames + (key == L'+' ? 1 : -1);
            // At either limit the count stays as it is, and the same settings are written back.
            if (n >= qx::kMinFrames && n <= qx::kMaxFrames)
                a.nFrames = n;
        });
        break;
    case L'1':
        m_pWindow->ShowActualSize();
        break;
    case L'F':
        m_pWindow->FitToWorkArea();
        break;
    case L'H':
    // VK_F1 has the same value as a small p, so letters must arrive here as capitals.
    case VK_F1:
        m_Say(KeyList());
        break;
    default:
        break;
    }
}
