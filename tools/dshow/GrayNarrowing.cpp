/*
 * Reduces 24-bit frames to 8-bit gray by keeping one byte of each pixel. Agreeing the input type
 * sets m_In and derives m_mtOut and m_Out from it. ReceiveSample relies on both geometries: it
 * narrows each whole frame into a buffer from the output pin, copies the times and flags across
 * and delivers it.
 */
#include "GrayNarrowing.h"

#include "FrameBuffer.h"

namespace
{

// {1D7F4B92-6A3C-4E58-9B21-C04E7A5D3F86}
const CLSID CLSID_QXToolGrayNarrowing = {
    0x1d7f4b92, 0x6a3c, 0x4e58, {0x9b, 0x21, 0xc0, 0x4e, 0x7a, 0x5d, 0x3f, 0x86}};

} // namespace

CGrayNarrowing::CGrayNarrowing(HRESULT *phr)
    : CPassThroughFilter("Gray narrowing", CLSID_QXToolGrayNarrowing, OutputSamples::Own, phr)
{
}

void CGrayNarrowing::Narrow(const VideoGeometry &in, const uint8_t *pIn, const VideoGeometry &out,
                            uint8_t *pOut)
{
    // Same row order in both: row r of memory goes to row r.
    for (int32_t r = 0; r < in.Rows(); ++r)
    {
        // RGB24 pixels lie in memory as B, G, R, so the + 1 starts on green and steps of 3 stay
        // there: x = 2 reads byte 7 of the row.
        const uint8_t *pSrc = pIn + static_cast<size_t>(r) * in.stride + 1;
        uint8_t *pDst = pOut + static_cast<size_t>(r) * out.stride;
        for (int32_t x = 0; x < in.width; ++x)
            pDst[x] = pSrc[3 * x];
        // Clears the row padding, which would otherwise carry old buffer contents: width 5 with
        // stride 8 zeroes bytes 5 to 7.
        for (size_t x = static_cast<size_t>(in.width); x < out.stride; ++x)
            pDst[x] = 0;
    }
}

// On the upstream streaming thread, under no lock of ours.
HRESULT CGrayNarrowing::ReceiveSample(IMediaSample *pIn)
{
    BYTE *pSrc = nullptr;
    pIn->GetPointer(&pSrc);
    if (!pSrc || static_cast<size_t>(pIn->GetActualDataLength()) < m_In.frameSize)
        return S_OK; // not a whole frame: nothing to pass on
    IMediaSample *pOut = nullptr;
    BYTE *pDst = nullptr;
    HRESULT hr = GetFrameBuffer(*Output(), m_Out.frameSize, &pOut, &pDst);
    if (FAILED(hr))
        return hr;
    Narrow(m_In, pSrc, m_Out, pDst);
    CopySampleProperties(pIn, pOut);
    pOut->SetActualDataLength(static_cast<long>(m_Out.frameSize));
    hr = Output()->Deliver(pOut);
    pOut->Release();
    return hr;
}

HRESULT CGrayNarrowing::CheckInputType(const CMediaType &mt)
{
    VideoGeometry g;
    return GeometryFromMediaType(mt, &g) && g.bitCount == 24 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CGrayNarrowing::SetInputType(const CMediaType &mt)
{
    if (!GeometryFromMediaType(mt, &m_In))
        return VFW_E_TYPE_NOT_ACCEPTED;
    HRESULT hr = MakeVideoType(m_In.width, m_In.height, true, m_In.avgTimePerFrame, &m_mtOut);
    // Reading the geometry back from the new type keeps Narrow's stride and frame size in step
    // with what downstream is offered.
    if (SUCCEEDED(hr) && !GeometryFromMediaType(m_mtOut, &m_Out))
        hr = VFW_E_TYPE_NOT_ACCEPTED;
    return hr;
}
