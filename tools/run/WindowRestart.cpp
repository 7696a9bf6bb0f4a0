#include "WindowRestart.h"

#include "ComPtr.h"
#include "InputTap.h"
#include "QXVAddGuids.h"
#include "QXVAddInterfaces.h"
#include "TextOut.h"

namespace
{

// A frame on its way may wait for its time on the graph's clock.
constexpr DWORD kHoldTimeoutMs = 5000;

// Releases the held frames however the restart ends.
class CHeldFrames
{
  public:
    explicit CHeldFrames(CInputTap *pTap)
        : m_pTap(pTap)
    {
    }
    ~CHeldFrames() { m_pTap->ReleaseFrames(); }
    CHeldFrames(const CHeldFrames &) = delete;
    CHeldFrames &operator=(const CHeldFrames &) = delete;

  private:
    CInputTap *m_pTap;
};

// The filter starts its window again when a setting that shapes the sum
// changes: the averaging in a sliding window, the mode in batches. Changed
// and put back with no frame in between, it leaves only the restart.
HRESULT ToggleAndRestore(IQXVAdd *pVAdd)
{
    _ADDATTRIBUTES a{};
    HRESULT hr = pVAdd->GetAddAttributes(&a);
    if (FAILED(hr))
        return hr;
    _ADDATTRIBUTES changed = a;
    if (a.bPreserveFrameRate)
        changed.bAverage = !a.bAverage;
    else
        changed.bPreserveFrameRate = 1;
    hr = pVAdd->SetAddAttributes(changed);
    const HRESULT hrBack = pVAdd->SetAddAttributes(a);
    return FAILED(hr) ? hr : hrBack;
}

} // namespace

ToolResult RestartFilterWindow(IBaseFilter *pFilter, CInputTap *pTap,
                               const std::function<void()> &whileWaiting, uint64_t *pNextFrame)
{
    CComPtr<IQXVAdd> pVAdd;
    HRESULT hr = pVAdd.QueryFrom(pFilter, IID_IQXVAdd);
    if (FAILED(hr))
        return ToolResult(kExitModule,
                          L"the filter has no IQXVAdd to restart it with: " + DescribeHResult(hr));
    const ULONGLONG deadline = GetTickCount64() + kHoldTimeoutMs;
    while (!pTap->TryHoldFrames())
    {
        if (GetTickCount64() > deadline)
            return ToolResult(kExitFailure, L"the window was not restarted: the frames did not pause for it");
        if (whileWaiting)
            whileWaiting();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 2, QS_ALLINPUT);
    }
    CHeldFrames held(pTap);
    *pNextFrame = pTap->Frames();
    hr = ToggleAndRestore(pVAdd);
    if (FAILED(hr))
        return ToolResult(kExitFailure,
                          L"the filter refused the restart of its window: " + DescribeHResult(hr));
    return ToolResult::Ok();
}
