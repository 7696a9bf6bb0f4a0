// The built-in clip: a clean moving scene and seeded Gaussian noise on it.
// Frames are bottom-up DIB rows (BGR for RGB24, levels for gray 8-bit),
// padded to whole 32-bit words. Any frame can be made again from its number
// alone, so a reference or a quality measure can rebuild what the source sent.
// Integer arithmetic only: the same frames on every build and CPU, and the
// same as CSyntheticSceneReference makes.
//
// The frame is made row by row, eight rows at a time. A clean row is a copy
// from a table of the background (which only drifts sideways: a frame's row
// is a slice of the table's row, twice the frame's width, that wraps), the
// checkerboard's row copied over it, and the disks blended on the pixels they
// cover. Then the rows' noise, from a stream per row at once, each started
// where the frame's single stream reaches that row (a jump ahead). The
// methods are const and keep their work space in locals, so several threads
// can render frames at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "SceneNoise.h"
#include "SceneNoiseRows.h"
#include "SceneShapes.h"

namespace qx::tool
{

class CSyntheticScene
{
  public:
    // noiseTenths: standard deviation of the noise in tenths of a level.
    CSyntheticScene(int32_t width, int32_t height, bool gray, uint32_t noiseTenths, uint32_t seed);

    int32_t Width() const { return m_nWidth; }
    int32_t Height() const { return m_nHeight; }
    int32_t BitCount() const { return m_bGray ? 8 : 24; }
    size_t Stride() const { return m_cbStride; }
    size_t RowBytes() const { return static_cast<size_t>(m_nWidth) * (m_bGray ? 1 : 3); }
    size_t FrameSize() const { return m_cbStride * static_cast<size_t>(m_nHeight); }

    // Frame `index` without noise into `pFrame` (FrameSize bytes).
    void RenderClean(uint64_t index, uint8_t *pFrame) const;
    // Frame `index` as the source sends it: clean plus noise, clamped to
    // 0..255. Returns the squared error against the clean frame.
    uint64_t RenderNoisy(uint64_t index, uint8_t *pFrame) const;
    // The squared error of a frame of this layout against clean frame
    // `index`, row padding excluded; the clean frame is made a row at a time.
    uint64_t SquaredErrorToClean(uint64_t index, const uint8_t *pFrame) const;

  private:
    struct FrameSetup
    {
        int32_t drift; // the background table's column at x = 0
        std::array<scene::PlacedDisk, 3> disks;
    };

    FrameSetup Setup(uint64_t index) const;
    // The clean scene's colour at (x, y) under the disks.
    scene::Rgb BaseColour(const FrameSetup &f, int32_t x, int32_t y) const;
    // DIB row `row` (0 at the bottom), padding zeroed. pScratch holds a BGR
    // row (gray frames blend the disks in colour there).
    void RenderCleanRow(const FrameSetup &f, int32_t row, uint8_t *pRow, scene::Rgb *pScratch) const;

    int32_t m_nWidth;
    int32_t m_nHeight;
    bool m_bGray;
    uint32_t m_nNoiseTenths;
    uint32_t m_nSeed;
    size_t m_cbStride;
    size_t m_cbPixel;
    scene::Checker m_Checker;
    std::array<scene::Disk, 3> m_Disks;
    // The background of image row y, column X in 0..2w-1, at m_Background[(y * 2w + X) * m_cbPixel].
    std::vector<uint8_t> m_Background;
    // The checkerboard's rows, with an even and an odd square first.
    std::vector<uint8_t> m_CheckerRows[2];
    NoiseScale m_NoiseScale;
    CXorshiftJump m_RowJump; // one row's worth of noise
    CpuLevel m_Level;
};

} // namespace qx::tool
