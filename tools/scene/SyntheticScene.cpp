/*
 * Draws the built-in clip and measures how far a frame is from its clean picture. The constructor
 * prepares what is the same in every frame: a background table two widths wide, the two kinds of
 * checkerboard row and the noise jump across one row. For a frame, Setup fixes the drift and the
 * disks' places, and RenderCleanRow builds single rows from these and the tables. RenderNoisy adds
 * noise to such rows in groups, while SquaredErrorToClean draws them again for comparison. The
 * picture depends on the index and the constructor's arguments, not on frames drawn before.
 */
#include "SyntheticScene.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qx::tool
{

namespace
{

// Every value the scene draws lies in 0..255 (gradients, checkerboard and
// disk colours, and blends between them), so bytes hold them exactly.
uint8_t Byte(int32_t v)
{
    return static_cast<uint8_t>(v);
}

// Writes one pixel: a single gray byte, or three bytes in the order blue, green, red.
void Store(uint8_t *p, bool gray, const scene::Rgb &c)
{
    if (gray)
        *p = Byte(scene::GrayOf(c.r, c.g, c.b));
    else
    {
        p[0] = Byte(c.b);
        p[1] = Byte(c.g);
        p[2] = Byte(c.r);
    }
}

// The columns [x0, x1) of row y that a disk reaches: those whose squared
// distance is below d.outer.
bool DiskSpan(const scene::PlacedDisk &d, int32_t y, int32_t *px0, int32_t *px1)
{
    // Outside these rows the disk has no coverage.
    if (y < d.y0 || y >= d.y1)
        return false;
    const int64_t dy = y * 16 + 8 - d.cy16;
    const int64_t room = d.outer - dy * dy; // dx^2 must stay below this
    if (room <= 0)
        return false;
    // The largest |dx| with dx^2 < room, from the square root and then exact.
    int64_t reach = static_cast<int64_t>(std::sqrt(static_cast<double>(room)));
    // The root of a rounded double may be off by one, and dx^2 = room must be left out as well:
    // room = 100 starts at 10 and ends at 9.
    while (reach * reach >= room)
        --reach;
    while ((reach + 1) * (reach + 1) < room)
        ++reach;
    // 16x + 8 - cx16 in [-reach, reach].
    auto floorDiv16 = [](int64_t v) { return v >= 0 ? v / 16 : -((-v + 15) / 16); };
    // With cx16 = 100 and reach = 30 the columns run from ceil(62 / 16) = 4 to floor(122 / 16) =
    // 7. Plain division would round negative values towards zero, hence the helper.
    const int64_t lo = -floorDiv16(-(d.cx16 - 8 - reach)); // ceiling
    const int64_t hi = floorDiv16(d.cx16 - 8 + reach);
    *px0 = static_cast<int32_t>(std::max<int64_t>(lo, d.x0));
    *px1 = static_cast<int32_t>(std::min<int64_t>(hi + 1, d.x1));
    // False also when clipping to the disk's box leaves no column; the two outputs then hold no
    // usable range.
    return *px0 < *px1;
}

} // namespace

// The stride rounds a row up to whole 32-bit words: five colour pixels are 120 bits, so 16 bytes.
// The row jump is three steps per byte, the words one twelve-byte sum uses. Members are set in the
// order of their declaration, so those that RowBytes reads have to be declared before m_RowJump.
CSyntheticScene::CSyntheticScene(int32_t width, int32_t height, bool gray, uint32_t noiseTenths,
                                 uint32_t seed)
    : m_nWidth(width)
    , m_nHeight(height)
    , m_bGray(gray)
    , m_nNoiseTenths(noiseTenths)
    , m_nSeed(seed)
    , m_cbStride(((static_cast<size_t>(width) * (gray ? 8 : 24) + 31) / 32) * 4)
    , m_cbPixel(gray ? 1 : 3)
    , m_Checker(scene::CheckerOf(width, height))
    , m_Disks(scene::DisksOf(width, height))
    , m_NoiseScale(noiseTenths)
    , m_RowJump(3ull * RowBytes())
    , m_Level(std::min(DetectCpuLevel(), GetCpuLevelLimit()))
{
    const int32_t w = width, h = height;
    // Triangle repeats after 2w columns, so a table of that width holds the background of every
    // drift, and a row becomes a copy.
    const size_t tableRow = 2 * static_cast<size_t>(w) * m_cbPixel;
    m_Background.resize(tableRow * static_cast<size_t>(h));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t X = 0; X < 2 * w; ++X)
            Store(&m_Background[static_cast<size_t>(y) * tableRow + static_cast<size_t>(X) * m_cbPixel], gray,
                  scene::Background(scene::Triangle(X, w), y, w, h));

    const scene::Checker &c = m_Checker;
    // The parity of the row of squares picks the pattern. XOR with the column's parity gives the
    // same colour as the parity of the sum in BaseColour.
    for (int odd = 0; odd < 2; ++odd)
    {
        m_CheckerRows[odd].resize(static_cast<size_t>(std::max(0, c.x1 - c.x0)) * m_cbPixel);
        for (int32_t x = c.x0; x < c.x1; ++x)
        {
            const int32_t v =
                ((((x - c.x0) / c.square) & 1) ^ odd) ? scene::kCheckerLight : scene::kCheckerDark;
            Store(&m_CheckerRows[odd][static_cast<size_t>(x - c.x0) * m_cbPixel], gray, {v, v, v});
        }
    }
}

// Works out what all rows of a frame share, so that drawing a row no longer needs the index.
CSyntheticScene::FrameSetup CSyntheticScene::Setup(uint64_t index) const
{
    FrameSetup f;
    // Triangle has a period of 2w, and the drift stays below it.
    f.drift = static_cast<int32_t>(scene::Drift(index, m_nWidth));
    for (size_t i = 0; i < m_Disks.size(); ++i)
        f.disks[i] = scene::Place(m_Disks[i], index, m_nWidth, m_nHeight);
    return f;
}

// The colour beneath the disks, from the formulas instead of the tables. It has to agree with
// them, because gray rows mix columns made here with columns copied from the table.
scene::Rgb CSyntheticScene::BaseColour(const FrameSetup &f, int32_t x, int32_t y) const
{
    const scene::Checker &c = m_Checker;
    if (x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1)
    {
        const int32_t v = (((x - c.x0) / c.square + (y - c.y0) / c.square) & 1) ? scene::kCheckerLight
                                                                                : scene::kCheckerDark;
        return {v, v, v};
    }
    return scene::Background(scene::Triangle(x + f.drift, m_nWidth), y, m_nWidth, m_nHeight);
}

// Draws one row in memory order, back to front: background, checkerboard, disks, then padding. Row
// 0 is the bottom line of the picture. pScratch needs room for a full width of colours when the
// clip is gray and is not touched otherwise.
void CSyntheticScene::RenderCleanRow(const FrameSetup &f, int32_t row, uint8_t *pRow,
                                     scene::Rgb *pScratch) const
{
    const int32_t w = m_nWidth, y = m_nHeight - 1 - row;
    const size_t px = m_cbPixel, rowBytes = RowBytes();

    // The background: columns drift .. drift + w - 1 of the table, wrapping at 2w.
    const uint8_t *pTable = &m_Background[static_cast<size_t>(y) * 2 * static_cast<size_t>(w) * px];
    // With w = 100 and drift = 150, 50 columns come from 150 on and the other 50 from column 0. Up
    // to a drift of w the first copy takes the whole row and the second is empty.
    const size_t first = std::min<size_t>(static_cast<size_t>(w), 2 * static_cast<size_t>(w) - f.drift);
    std::memcpy(pRow, pTable + static_cast<size_t>(f.drift) * px, first * px);
    std::memcpy(pRow + first * px, pTable, (static_cast<size_t>(w) - first) * px);

    const scene::Checker &c = m_Checker;
    if (y >= c.y0 && y < c.y1)
    {
        const std::vector<uint8_t> &pattern = m_CheckerRows[((y - c.y0) / c.square) & 1];
        std::memcpy(pRow + static_cast<size_t>(c.x0) * px, pattern.data(), pattern.size());
    }

    if (!m_bGray)
    {
        // In place, one disk after the other: the row's bytes hold the colours exactly.
        for (const scene::PlacedDisk &d : f.disks)
        {
            int32_t x0, x1;
            if (!DiskSpan(d, y, &x0, &x1))
                continue;
            // Blends over what the row holds by now, so a later disk lies on top of an earlier
            // one.
            for (int32_t x = x0; x < x1; ++x)
            {
                const int32_t a = scene::Coverage(d, x, y);
                uint8_t *q = pRow + 3 * x;
                q[0] = Byte(scene::Blend(q[0], d.colour.b, a));
                q[1] = Byte(scene::Blend(q[1], d.colour.g, a));
                q[2] = Byte(scene::Blend(q[2], d.colour.r, a));
            }
        }
    }
    else
    {
        // Gray levels lose the colour the disks blend with, so the columns
        // they reach are made again in colour, every disk in turn, then turned gray.
        int32_t lo = w, hi = 0;
        for (const scene::PlacedDisk &d : f.disks)
        {
            int32_t x0, x1;
            if (DiskSpan(d, y, &x0, &x1))
            {
                lo = std::min(lo, x0);
                hi = std::max(hi, x1);
            }
        }
        for (int32_t x = lo; x < hi; ++x)
            pScratch[x - lo] = BaseColour(f, x, y);
        for (const scene::PlacedDisk &d : f.disks)
        {
            int32_t x0, x1;
            if (!DiskSpan(d, y, &x0, &x1))
                continue;
            for (int32_t x = x0; x < x1; ++x)
            {
                const int32_t a = scene::Coverage(d, x, y);
                scene::Rgb &p = pScratch[x - lo];
                p = {scene::Blend(p.r, d.colour.r, a), scene::Blend(p.g, d.colour.g, a),
                     scene::Blend(p.b, d.colour.b, a)};
            }
        }
        for (int32_t x = lo; x < hi; ++x)
            Store(pRow + x, true, pScratch[x - lo]);
    }
    // The padding is cleared so that all bytes of the frame are defined.
    std::memset(pRow + rowBytes, 0, m_cbStride - rowBytes);
}

void CSyntheticScene::RenderClean(uint64_t index, uint8_t *pFrame) const
{
    const FrameSetup f = Setup(index);
    std::vector<scene::Rgb> scratch(m_bGray ? static_cast<size_t>(m_nWidth) : 0);
    for (int32_t row = 0; row < m_nHeight; ++row)
        RenderCleanRow(f, row, pFrame + static_cast<size_t>(row) * m_cbStride, scratch.data());
}

// Cleans and noises up to kMaxNoiseRows rows at a time and returns the sum of squared changes,
// measured after clamping.
uint64_t CSyntheticScene::RenderNoisy(uint64_t index, uint8_t *pFrame) const
{
    const FrameSetup f = Setup(index);
    std::vector<scene::Rgb> scratch(m_bGray ? static_cast<size_t>(m_nWidth) : 0);
    // The frame's stream runs through the rows in memory order; each row's
    // start is the previous one's advanced by a row.
    XorshiftState next = CNoiseRandom(CNoiseRandom::FrameSeed(m_nSeed, index)).State();
    uint64_t squared = 0;
    for (int32_t row = 0; row < m_nHeight; row += kMaxNoiseRows)
    {
        const int32_t rows = std::min(kMaxNoiseRows, m_nHeight - row);
        uint8_t *pRows[kMaxNoiseRows];
        XorshiftState starts[kMaxNoiseRows];
        for (int32_t j = 0; j < rows; ++j)
        {
            pRows[j] = pFrame + static_cast<size_t>(row + j) * m_cbStride;
            RenderCleanRow(f, row + j, pRows[j], scratch.data());
            // Saved before the jump: this row starts here and the next one 3 * RowBytes() steps
            // on. This lets the rows of a group be noised side by side and still get the words of
            // one continuous stream.
            starts[j] = next;
            if (m_nNoiseTenths)
                next = m_RowJump.Apply(next);
        }
        // At level 0 each sum would give a change of 0, so skipping the noise leaves the same
        // bytes and a result of 0.
        if (m_nNoiseTenths)
            squared += AddNoiseRows(pRows, rows, RowBytes(), starts, m_NoiseScale, m_Level);
    }
    return squared;
}

// Redraws the clean picture row by row into one buffer and compares the pixel bytes, leaving the
// padding out. pFrame must have the layout the render methods write: bottom line first, m_cbStride
// bytes per row.
uint64_t CSyntheticScene::SquaredErrorToClean(uint64_t index, const uint8_t *pFrame) const
{
    const FrameSetup f = Setup(index);
    std::vector<uint8_t> clean(m_cbStride);
    std::vector<scene::Rgb> scratch(m_bGray ? static_cast<size_t>(m_nWidth) : 0);
    const size_t rowBytes = RowBytes();
    uint64_t squared = 0;
    for (int32_t row = 0; row < m_nHeight; ++row)
    {
        RenderCleanRow(f, row, clean.data(), scratch.data());
        const uint8_t *p = pFrame + static_cast<size_t>(row) * m_cbStride;
        uint32_t rowSum = 0; // at most 65025 per byte: 4096 * 3 bytes still fit
        for (size_t i = 0; i < rowBytes; ++i)
        {
            const int32_t d = static_cast<int32_t>(p[i]) - static_cast<int32_t>(clean[i]);
            rowSum += static_cast<uint32_t>(d * d);
        }
        // The row's 32-bit sum goes into the 64-bit total before the next row starts again from 0.
        squared += rowSum;
    }
    return squared;
}

} // namespace qx::tool
