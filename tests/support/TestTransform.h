// A minimal filter on the transform base for tests: it copies each input
// frame into the output sample (or drops it, or fails, as told), offers the
// input type as its output type and counts what the base calls.
#pragma once

#include <ProcTransformFilter.h>
#include <ProcTransformInputPin.h>
#include <ProcTransformOutputPin.h>

#include <vector>

namespace qxtest
{

// {6A1D2A6E-3F0B-4C59-9D0E-7B1E52C0A001}
static const GUID CLSID_TestTransform = {
    0x6a1d2a6e, 0x3f0b, 0x4c59, {0x9d, 0x0e, 0x7b, 0x1e, 0x52, 0xc0, 0xa0, 0x01}};

class CTestTransform : public CProcTransformFilter
{
  public:
    // Like a class factory: an outer unknown may only ask for IUnknown.
    static HRESULT CreateInstance(IUnknown *pOuter, REFIID riid, void **ppv);
    // With one reference.
    static CTestTransform *Create();

    HRESULT Transform(IMediaSample *pIn, IMediaSample *pOut) override;
    // Video with a VIDEOINFOHEADER; subtypes in RefusedSubtypes are refused.
    HRESULT CheckInputType(const CMediaType *mtIn) override;
    // The output must carry the input's bitmap header.
    HRESULT CheckTransform(const CMediaType *mtIn, const CMediaType *mtOut) override;
    HRESULT DecideBufferSize(IMemAllocator *pAllocator, ALLOCATOR_PROPERTIES *pProperties) override;
    HRESULT GetMediaType(int iPosition, CMediaType *pMediaType) override;
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;
    // Skips the base's handling of a broken input (which also breaks the
    // output) while bKeepOutputOnInputBreak is set.
    HRESULT BreakConnect(PIN_DIRECTION dir) override;

    // What Transform answers after copying (S_OK, S_FALSE, a failure).
    HRESULT hrTransform = S_OK;
    HRESULT hrStartStreaming = S_OK;
    HRESULT hrStopStreaming = S_OK;
    std::vector<GUID> refusedSubtypes;
    bool bKeepOutputOnInputBreak = false;
    // When set, CheckInputType first signals the first (if set) and waits for
    // the second (to hold a streaming thread at a chosen point).
    HANDLE hCheckInputTypeEntered = nullptr;
    HANDLE hCheckInputTypeGate = nullptr;
    // When set, StartStreaming signals the first and then waits for the second.
    HANDLE hStartStreamingEntered = nullptr;
    HANDLE hStartStreamingGate = nullptr;

    LONG nTransformCalls = 0;
    LONG nStartStreamingCalls = 0;
    LONG nStopStreamingCalls = 0;

    // The base's protected state, for the tests' eyes.
    IPin *InputPin() { return static_cast<IPin *>(GetPin(0)); }
    IPin *OutputPin() { return static_cast<IPin *>(GetPin(1)); }
    CProcTransformInputPin *RawInputPin() { return m_pInputPin; }
    CProcTransformOutputPin *RawOutputPin() { return m_pOutputPin; }
    HANDLE StopEvent() { return m_evStop; }
    BOOL FrameSkipped() const { return m_bFrameSkipped; }
    BOOL QualityNotified() const { return m_bQualityNotified; }
    BOOL EndOfStreamSent() const { return m_bEndOfStreamSent; }
    LONG Width() const { return m_nWidth; }
    LONG Height() const { return m_nHeight; }
    DWORD BitCount() const { return m_nBitCount; }
    DWORD Stride() const { return m_nStride; }
    DWORD ImageSize() const { return m_nImageSize; }
    BOOL GrayPalette() const { return m_bGrayPalette; }
    DWORD PaletteEntries() const { return m_nPaletteEntries; }
    const RGBQUAD *Palette() const { return m_Palette; }
    void SetFrameSkipped(BOOL b) { m_bFrameSkipped = b; }

  private:
    CTestTransform(IUnknown *pOuter, HRESULT *phr);
};

} // namespace qxtest
