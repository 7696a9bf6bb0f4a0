// The built-in clip: a clean moving scene and seeded Gaussian noise on it.
// Frames are bottom-up DIB rows (BGR for RGB24, levels for gray 8-bit),
// padded to whole 32-bit words. Any frame can be made again from its number
// alone, so a reference or a quality measure can rebuild what the source sent.
// Integer arithmetic only: the same frames on every build and CPU.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx::tool
{

class CSyntheticScene
{
public:
    // noiseTenths: standard deviation of the noise in tenths of a level.
    CSyntheticScene(int32_t width, int32_t height, bool gray, uint32_t noiseTenths, uint32_t seed);

    int32_t Width() const { return m_nWidth; }
    int32_t Height() const { return m_nHeight; }
    bool Gray() const { return m_bGray; }
    int32_t BitCount() const { return m_bGray ? 8 : 24; }
    size_t Stride() const { return m_cbStride; }
    size_t FrameSize() const { return m_cbStride * static_cast<size_t>(m_nHeight); }

    // Frame `index` without noise into `pFrame` (FrameSize bytes).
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
