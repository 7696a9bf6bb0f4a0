#include "GraphStop.h"

#include "ComPtr.h"

void StopGraphAndFilters(IGraphBuilder *pGraph)
{
    if (!pGraph)
        return;
    CComPtr<IMediaControl> pControl;
    if (SUCCEEDED(pControl.QueryFrom(pGraph, IID_IMediaControl)))
        pControl->Stop();
    CComPtr<IEnumFilters> pEnum;
    if (FAILED(pGraph->EnumFilters(&pEnum)))
        return;
    IBaseFilter *pFilter = nullptr;
    while (pEnum->Next(1, &pFilter, nullptr) == S_OK)
    {
        FILTER_STATE state = State_Stopped;
        // A filter that cannot say its state promptly (an intermediate one)
        // is stopped all the same.
        const HRESULT hr = pFilter->GetState(0, &state);
        if (FAILED(hr) || hr == VFW_S_STATE_INTERMEDIATE || state != State_Stopped)
            pFilter->Stop();
        pFilter->Release();
    }
}
