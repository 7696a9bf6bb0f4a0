#include "AddSettingsPage.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "resource.h"

namespace
{

// The help line's text colour: blue 230.
constexpr COLORREF kHelpLineColour = RGB(0, 0, 230);

// The check boxes and the record fields they stand for.
struct CheckBoxField
{
    int nId;
    int32_t _ADDATTRIBUTES::*pField;
};
constexpr CheckBoxField kCheckBoxes[] = {
    {IDC_ENABLE, &_ADDATTRIBUTES::bEnable},
    {IDC_PRESERVE_RATE, &_ADDATTRIBUTES::bPreserveFrameRate},
    {IDC_AVERAGE, &_ADDATTRIBUTES::bAverage},
};

// The inputs that "Enable" switches on and off; Enable itself stays usable.
constexpr int kSettingControls[] = {IDC_FRAMES_EDIT, IDC_FRAMES_SPIN,   IDC_FRAME_COMBO, IDC_FACTOR_EDIT,
                                    IDC_FACTOR_SPIN, IDC_PRESERVE_RATE, IDC_AVERAGE};

const CheckBoxField *FindCheckBox(int nId)
{
    for (const CheckBoxField &box : kCheckBoxes)
        if (box.nId == nId)
            return &box;
    return nullptr;
}

// A factor slot, or -1 for a combo selection that names none (no selection).
int FactorSlot(LRESULT nIndex)
{
    return (nIndex >= 0 && nIndex < qx::kFactorSlots) ? static_cast<int>(nIndex) : -1;
}

// How often an open page looks for changes made by other callers.
constexpr UINT_PTR kFollowTimer = 1;
constexpr UINT kFollowMs = 250;

// The settings the page shows: all but the page's own choice of frame.
bool SameSettings(const _ADDATTRIBUTES &a, const _ADDATTRIBUTES &b)
{
    if (a.bEnable != b.bEnable || a.bPreserveFrameRate != b.bPreserveFrameRate || a.bAverage != b.bAverage ||
        a.nFrames != b.nFrames)
        return false;
    for (int i = 0; i < qx::kFactorSlots; ++i)
        if (a.nFactors[i] != b.nFactors[i])
            return false;
    return true;
}

int32_t CheckState(HWND hwnd, int nId)
{
    return IsDlgButtonChecked(hwnd, nId) == BST_CHECKED ? 1 : 0;
}

} // namespace

CUnknown *CAddSettingsPage::CreateInstance(LPUNKNOWN pUnk, HRESULT *phr)
{
    auto *pPage = new (std::nothrow) CAddSettingsPage(pUnk, phr);
    if (!pPage && phr)
        *phr = E_OUTOFMEMORY;
    return pPage;
}

CAddSettingsPage::CAddSettingsPage(LPUNKNOWN pUnk, HRESULT * /*phr*/)
    : CBasePropertyPage(nullptr, pUnk, IDD_ADDSETTINGS, IDS_ADDSETTINGS_TITLE)
{
    // The template holds up-down controls: their window class must exist
    // before the dialog is made, whichever frame hosts the page.
    INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_UPDOWN_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&icc);
}

HRESULT CAddSettingsPage::OnConnect(IUnknown *pUnknown)
{
    if (FAILED(m_pQXVAdd.QueryFrom(pUnknown, IID_IQXVAdd)))
        return E_NOINTERFACE;
    if (!m_bActive)
    {
        m_pQXVAdd->GetAddAttributes(&m_Saved);
        m_pQXVAdd->GetAddAttributes(&m_Working);
    }
    m_bActive = FALSE;
    m_bFromFilter = TRUE;
    return S_OK;
}

HRESULT CAddSettingsPage::OnDisconnect()
{
    // Closing without Apply undoes the changes that were written live.
    if (m_bDirty && m_pQXVAdd)
    {
        m_pQXVAdd->SetAddAttributes(m_Saved);
        m_bDirty = FALSE;
    }
    if (!m_pQXVAdd)
        return E_UNEXPECTED;
    m_pQXVAdd.Release();
    return S_OK;
}

HRESULT CAddSettingsPage::OnActivate()
{
    if (!m_pQXVAdd)
        return S_FALSE;
    m_HelpLine.Forget();

    _ADDATTRIBUTES record = m_Working;
    if (m_bFromFilter)
        m_pQXVAdd->GetAddAttributes(&record);
    if (record.nCurFrame > record.nFrames - 1)
        record.nCurFrame = record.nFrames - 1;
    if (record.nCurFrame < 0)
        record.nCurFrame = 0;

    CheckDlgButton(m_hwnd, IDC_ENABLE, record.bEnable ? BST_CHECKED : BST_UNCHECKED);
    SendDlgItemMessageW(m_hwnd, IDC_FRAMES_SPIN, UDM_SETRANGE32, qx::kMinFrames, qx::kMaxFrames);
    SendDlgItemMessageW(m_hwnd, IDC_FRAMES_SPIN, UDM_SETPOS32, 0, record.nFrames);
    FillFrameCombo(record);
    SendDlgItemMessageW(m_hwnd, IDC_FRAME_COMBO, CB_SETCURSEL, record.nCurFrame, 0);
    SendDlgItemMessageW(m_hwnd, IDC_FACTOR_SPIN, UDM_SETRANGE32, qx::kMinFactor, qx::kMaxFactor);
    const int nSlot = FactorSlot(record.nCurFrame);
    if (nSlot >= 0)
        SetFactorSpin(record.nFactors[nSlot]);
    CheckDlgButton(m_hwnd, IDC_PRESERVE_RATE, record.bPreserveFrameRate ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(m_hwnd, IDC_AVERAGE, record.bAverage ? BST_CHECKED : BST_UNCHECKED);
    // A fresh dialog's controls are enabled; only a disabled effect changes that.
    if (!record.bEnable)
        EnableSettingControls(false);

    // Only now: the notifications that filling a new dialog caused are not user input.
    m_bActive = TRUE;
    SetTimer(m_hwnd, kFollowTimer, kFollowMs, nullptr);
    return S_OK;
}

void CAddSettingsPage::FollowFilter()
{
    _ADDATTRIBUTES now{};
    if (!m_bActive || !m_pQXVAdd || FAILED(m_pQXVAdd->GetAddAttributes(&now)))
        return;
    _ADDATTRIBUTES shown{};
    ReadControls(&shown);
    if (SameSettings(now, shown))
        return;
    // Keeps the frame the user has chosen in the list, where it still exists.
    now.nCurFrame = shown.nCurFrame;
    m_Working = now;
    m_bActive = FALSE;
    m_bFromFilter = FALSE;
    OnActivate();
    EnableSettingControls(m_Working.bEnable != 0);
}

HRESULT CAddSettingsPage::OnDeactivate()
{
    KillTimer(m_hwnd, kFollowTimer);
    m_bActive = FALSE;
    ReadControls(&m_Working);
    m_bFromFilter = FALSE;
    return S_OK;
}

HRESULT CAddSettingsPage::OnApplyChanges()
{
    if (!m_pQXVAdd)
        return E_UNEXPECTED;
    // Inactive, the dialog is gone: OnDeactivate kept what it showed in m_Working.
    _ADDATTRIBUTES record = m_Working;
    if (m_bActive)
        ReadControls(&record);
    m_pQXVAdd->SetAddAttributes(record);
    m_pQXVAdd->GetAddAttributes(&m_Saved);
    if (m_bActive)
        OnActivate();
    return S_OK;
}

void CAddSettingsPage::SetDirty()
{
    m_bDirty = TRUE;
    if (m_pPageSite)
        m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
}

void CAddSettingsPage::ReadControls(_ADDATTRIBUTES *pRecord)
{
    if (m_pQXVAdd)
        m_pQXVAdd->GetAddAttributes(pRecord);
    const LRESULT nFramesPos = SendDlgItemMessageW(m_hwnd, IDC_FRAMES_SPIN, UDM_GETPOS, 0, 0);
    pRecord->nFrames = LOWORD(nFramesPos);
    pRecord->nCurFrame =
        static_cast<int32_t>(SendDlgItemMessageW(m_hwnd, IDC_FRAME_COMBO, CB_GETCURSEL, 0, 0));
    const int nShown = std::min<int>(pRecord->nFrames, qx::kFactorSlots);
    for (int i = 0; i < nShown; ++i)
    {
        const LRESULT nData = SendDlgItemMessageW(m_hwnd, IDC_FRAME_COMBO, CB_GETITEMDATA, i, 0);
        pRecord->nFactors[i] = static_cast<int16_t>(LOWORD(nData));
    }
    pRecord->bPreserveFrameRate = CheckState(m_hwnd, IDC_PRESERVE_RATE);
    pRecord->bAverage = CheckState(m_hwnd, IDC_AVERAGE);
    pRecord->bEnable = CheckState(m_hwnd, IDC_ENABLE);
}

int CAddSettingsPage::ClampEditValue(int nEditId, int nLow, int nHigh)
{
    char szText[256] = "";
    GetDlgItemTextA(m_hwnd, nEditId, szText, sizeof(szText));
    // The digits at the start, 0 when there are none; strtol saturates where
    // a longer number would overflow.
    const long nNumber = std::strtol(szText, nullptr, 10);
    if (nNumber > nLow && nNumber <= nHigh)
        return static_cast<int>(nNumber);

    const int nValue = nNumber <= nLow ? nLow : nHigh;
    char szValue[16];
    std::snprintf(szValue, sizeof(szValue), "%d", nValue);
    m_bUpdating = TRUE;
    SetDlgItemTextA(m_hwnd, nEditId, szValue);
    m_bUpdating = FALSE;
    return nValue;
}

void CAddSettingsPage::FillFrameCombo(const _ADDATTRIBUTES &record)
{
    HWND hwndCombo = GetDlgItem(m_hwnd, IDC_FRAME_COMBO);
    SendMessageW(hwndCombo, CB_RESETCONTENT, 0, 0);
    const int nEntries = std::min<int>(record.nFrames, qx::kFactorSlots);
    for (int i = 0; i < nEntries; ++i)
    {
        wchar_t szEntry[16];
        swprintf(szEntry, ARRAYSIZE(szEntry), L"%d", i);
        const LRESULT nIndex = SendMessageW(hwndCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(szEntry));
        SendMessageW(hwndCombo, CB_SETITEMDATA, nIndex, record.nFactors[i]);
    }
}

void CAddSettingsPage::SetFactorSpin(int nFactor)
{
    SendDlgItemMessageW(m_hwnd, IDC_FACTOR_SPIN, UDM_SETPOS32, 0, nFactor);
}

void CAddSettingsPage::EnableSettingControls(bool bEnable)
{
    for (int nId : kSettingControls)
        EnableWindow(GetDlgItem(m_hwnd, nId), bEnable);
}

INT_PTR CAddSettingsPage::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    switch (uMsg)
    {
    case WM_SETCURSOR: {
        const HWND hwndUnder = reinterpret_cast<HWND>(wParam);
        m_HelpLine.Update(hwndUnder, GetDlgItem(hwnd, IDC_HELPLINE));
        // Over the page itself the default handling puts the arrow up; over a
        // control the result FALSE lets the control set its own cursor.
        if (hwndUnder == hwnd)
            return FALSE;
        SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, FALSE);
        return TRUE;
    }
    case WM_CTLCOLORSTATIC:
        if (reinterpret_cast<HWND>(lParam) == GetDlgItem(hwnd, IDC_HELPLINE))
        {
            const HDC hdc = reinterpret_cast<HDC>(wParam);
            SetTextColor(hdc, kHelpLineColour);
            SetBkMode(hdc, TRANSPARENT);
            return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_BTNFACE));
        }
        break;
    case WM_TIMER:
        if (wParam == kFollowTimer)
        {
            FollowFilter();
            return TRUE;
        }
        break;
    case WM_COMMAND:
        // Without a filter (disconnected while the dialog is up) there is nothing to edit.
        if (m_bActive && m_pQXVAdd)
            return OnCommand(LOWORD(wParam), HIWORD(wParam));
        break;
    }
    return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
}

INT_PTR CAddSettingsPage::OnCommand(int nId, int nCode)
{
    _ADDATTRIBUTES current{};
    m_pQXVAdd->GetAddAttributes(&current);
    bool bChanged = false;

    switch (nId)
    {
    case IDC_ENABLE:
    case IDC_PRESERVE_RATE:
    case IDC_AVERAGE:
        OnCheckBox(nId, current, &bChanged);
        break;
    case IDC_FRAMES_EDIT:
        if (nCode != EN_CHANGE || m_bUpdating)
            return 0;
        OnFramesEdit(current, &bChanged);
        break;
    case IDC_FACTOR_EDIT:
        if (nCode != EN_CHANGE || m_bUpdating)
            return 0;
        OnFactorEdit();
        return 0;
    case IDC_FRAME_COMBO:
        if (nCode != CBN_SELCHANGE)
            return 0;
        OnFrameCombo(current, &bChanged);
        break;
    default:
        break;
    }

    // Compared with the filter's record, not the restore point: checking and
    // clearing a box leaves the page dirty; only Apply or closing cleans it.
    if (bChanged)
        SetDirty();
    return 0;
}

void CAddSettingsPage::OnCheckBox(int nId, const _ADDATTRIBUTES &current, bool *pbChanged)
{
    const CheckBoxField *pBox = FindCheckBox(nId);
    const int32_t bChecked = CheckState(m_hwnd, nId);
    if (bChecked != current.*(pBox->pField))
        *pbChanged = true;
    if (bChecked == m_Working.*(pBox->pField))
        return;
    m_Working.*(pBox->pField) = bChecked;
    m_pQXVAdd->SetAddAttributes(m_Working);
    // The page keeps what the filter kept.
    m_pQXVAdd->GetAddAttributes(&m_Working);
    if (nId == IDC_ENABLE)
        EnableSettingControls(m_Working.bEnable != 0);
}

void CAddSettingsPage::OnFramesEdit(const _ADDATTRIBUTES &current, bool *pbChanged)
{
    BOOL bNumber = FALSE;
    int nValue = static_cast<int>(GetDlgItemInt(m_hwnd, IDC_FRAMES_EDIT, &bNumber, TRUE));
    if (!bNumber)
        nValue = 0;
    if (nValue != current.nFrames)
        *pbChanged = true;
    if (nValue == m_Working.nFrames)
        return;

    nValue = ClampEditValue(IDC_FRAMES_EDIT, qx::kMinFrames, qx::kMaxFrames);
    m_Working.nFrames = nValue;
    m_pQXVAdd->SetAddAttributes(m_Working);
    FillFrameCombo(m_Working);
    SendDlgItemMessageW(m_hwnd, IDC_FRAME_COMBO, CB_SETCURSEL, 0, 0);
    // The up-down writes the factor into its edit; that change stores frame 0's factor.
    SetFactorSpin(m_Working.nFactors[0]);
}

void CAddSettingsPage::OnFactorEdit()
{
    const int nSlot = FactorSlot(SendDlgItemMessageW(m_hwnd, IDC_FRAME_COMBO, CB_GETCURSEL, 0, 0));
    if (nSlot < 0)
        return;
    m_Working.nCurFrame = nSlot;
    const int nValue = ClampEditValue(IDC_FACTOR_EDIT, qx::kMinFactor, qx::kMaxFactor);
    m_Working.nFactors[nSlot] = nValue;
    m_pQXVAdd->SetAddAttributes(m_Working);
    SendDlgItemMessageW(m_hwnd, IDC_FRAME_COMBO, CB_SETITEMDATA, nSlot, nValue);
    SetDirty();
}

void CAddSettingsPage::OnFrameCombo(const _ADDATTRIBUTES &current, bool *pbChanged)
{
    const int nSlot = FactorSlot(SendDlgItemMessageW(m_hwnd, IDC_FRAME_COMBO, CB_GETCURSEL, 0, 0));
    if (nSlot < 0)
        return;
    m_Working.nCurFrame = nSlot;
    if (nSlot != current.nCurFrame)
        *pbChanged = true;
    // Nothing goes to the filter here: the factor edit's change that the
    // up-down causes stores the shown factor for the selected frame.
    SetFactorSpin(m_Working.nFactors[nSlot]);
}
