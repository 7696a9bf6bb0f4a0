// The built-in clip written as plainly as it reads: the whole clean image in
// a buffer of its own, pixel by pixel, then the noise byte by byte. The fast
// renderer (CSyntheticScene) must give exactly these frames; tests hold the
// two equal and build expected outputs from this one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx::tool
{

class CSyntheticSceneReference
{
  public:
    // noiseTenths: standard deviation of the noise in tenths of a level.
    CSyntheticSceneReference(int32_t width, int32_t height, bool gray, uint32_t noiseTenths, uint32_t seed);

    size_t Stride() const { return m_cbStride; }
    size_t FrameSize() const { return m_cbStride * static_cast<size_t>(m_nHeight); }

    // Frame `index` without noise into `pFrame` (FrameSize bytes): bottom-up
    // DIB rows, BGR or gray levels, zero padding.
    void RenderClean(uint64_t index, uint8_t *pFrame) const;
    // Frame `index` as the source sends it: clean plus noise, clamped to 0..255.
    void RenderNoisy(uint64_t index, uint8_t *pFrame) const;

  private:
    void AddNoise(uint64_t index, uint8_t *pFrame) const;

    int32_t m_nWidth;
    int32_t m_nHeight;
    bool m_bGray;
    uint32_t m_nNoiseTenths;
    uint32_t m_nSeed;
    size_t m_cbStride;
};

} // namespace qx::tool
