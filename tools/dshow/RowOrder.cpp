/*
 * Reconnects two joined pins on the same video type with its rows reversed, if both accept it.
 * Every check comes before the first disconnect, so a refusal leaves the connection untouched.
 */
#include "RowOrder.h"

#include "BaseClasses.h"
#include "VideoFormat.h"

namespace
{

// QXVADD_SOURCE_ROWS=as-given keeps the source's own row order (for
// benchmarks that weigh what the request saves).
bool RowsAsGiven()
{
    wchar_t value[16] = {};
    const DWORD n = GetEnvironmentVariableW(L"QXVADD_SOURCE_ROWS", value, 16);
    // n is 0 when the variable is unset, and the size needed, 16 or more, when the value does not
    // fit.
    return n > 0 && n < 16 && lstrcmpiW(value, L"as-given") == 0;
}

} // namespace

HRESULT AskForTopDownRows(IGraphBuilder *pGraph, IPin *pUpstream, IPin *pDownstream)
{
    if (!pGraph || !pUpstream || !pDownstream)
        return E_POINTER;
    if (RowsAsGiven())
        return S_FALSE;
    AM_MEDIA_TYPE current = {};
    HRESULT hr = pUpstream->ConnectionMediaType(&current);
    if (FAILED(hr))
        return hr;
    CMediaType bottomUp(current, &hr);
    FreeMediaType(current);
    if (FAILED(hr))
        return hr;
    VideoGeometry g;
    if (!GeometryFromMediaType(bottomUp, &g) || g.TopDown())
        return S_FALSE;

    CMediaType topDown(bottomUp);
    auto *pVih = reinterpret_cast<VIDEOINFOHEADER *>(topDown.pbFormat);
    // Only the sign changes: a height of 480 becomes -480, which marks the first row in memory as
    // the top one.
    pVih->bmiHeader.biHeight = -pVih->bmiHeader.biHeight;
    if (pUpstream->QueryAccept(&topDown) != S_OK || pDownstream->QueryAccept(&topDown) != S_OK)
        return S_FALSE;
    // Joined again while stopped: both ends let go, then the new type.
    hr = pGraph->Disconnect(pUpstream);
    if (SUCCEEDED(hr))
        hr = pGraph->Disconnect(pDownstream);
    if (FAILED(hr))
        return hr;
    hr = pGraph->ConnectDirect(pUpstream, pDownstream, &topDown);
    if (SUCCEEDED(hr))
        return S_OK;
    // Back on the old type the graph still works, so the refused join is reported as S_FALSE; an
    // error here means the pins stay apart.
    const HRESULT hrBack = pGraph->ConnectDirect(pUpstream, pDownstream, &bottomUp);
    return FAILED(hrBack) ? hrBack : S_FALSE;
}
