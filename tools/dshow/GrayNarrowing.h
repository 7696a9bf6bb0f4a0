// A filter of the tool's own for gray video read by the runtime's source:
// that source offers no 8-bit gray type, so gray frames reach the graph as
// RGB24 with equal channels. This filter takes them back to gray (RGB8 with
// the gray palette, the same row order), so that they go through the Video
// Add filter's 8-bit path and come out gray, a third of the size.
#pragma once

#include "PassThroughFilter.h"
#include "VideoFormat.h"

class CGrayNarrowing : public CPassThroughFilter
{
  public:
    explicit CGrayNarrowing(HRESULT *phr);

    // One RGB24 frame into gray (its green channel, which equals the others).
    static void Narrow(const VideoGeometry &in, const uint8_t *pIn, const VideoGeometry &out, uint8_t *pOut);

  private:
    // RGB24 in; out, the same frames in gray.
    HRESULT CheckInputType(const CMediaType &mt) override;
    HRESULT SetInputType(const CMediaType &mt) override;
    const CMediaType &OutputType() override { return m_mtOut; }
    size_t OutputBufferSize() override { return m_Out.frameSize; }
    HRESULT ReceiveSample(IMediaSample *pIn) override;

    VideoGeometry m_In;
    VideoGeometry m_Out;
    CMediaType m_mtOut;
};
