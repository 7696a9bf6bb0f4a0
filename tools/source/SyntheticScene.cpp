#include "SyntheticScene.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace qx::tool
{

namespace
{

struct Rgb
{
    int32_t r, g, b;
};

// A disk that bounces off the frame's edges. Positions and speeds are in
// sixteenths of a pixel, sizes relative to the frame.
struct Disk
{
    int32_t startX16, startY16; // centre at frame 0
    int32_t speedX16, speedY16; // per frame
    int32_t radius;             // pixels
    Rgb colour;
};

// Position after `t` frames on a path that bounces between lo and hi.
int32_t Bounce(int64_t start, int64_t speed, uint64_t t, int64_t lo, int64_t hi)
{
    const int64_t span = hi - lo;
    if (span <= 0)
        return static_cast<int32_t>(lo);
    const int64_t period = 2 * span;
    int64_t u = (start - lo + speed * static_cast<int64_t>(t % static_cast<uint64_t>(period))) % period;
    if (u < 0)
        u += period;
    return static_cast<int32_t>(lo + (u <= span ? u : period - u));
}

// A fold of u into 0..span, so that a gradient can drift without a seam.
int32_t Triangle(int64_t u, int64_t span)
{
    const int64_t period = 2 * span;
    u %= period;
    if (u < 0)
        u += period;
    return static_cast<int32_t>(u <= span ? u : period - u);
}

uint64_t SplitMix64(uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Marsaglia's xorshift128: 32-bit operations only, fast on x86 and x64 alike,
// and good enough for noise.
class CNoiseRandom
{
public:
    explicit CNoiseRandom(uint64_t seed)
    {
        const uint64_t a = SplitMix64(seed), b = SplitMix64(a);
        m_x = static_cast<uint32_t>(a);
        m_y = static_cast<uint32_t>(a >> 32);
        m_z = static_cast<uint32_t>(b);
        m_w = static_cast<uint32_t>(b >> 32) | 1; // never all zero
    }
    uint32_t Next()
    {
        const uint32_t t = m_x ^ (m_x << 11);
        m_x = m_y;
        m_y = m_z;
        m_z = m_w;
        m_w = m_w ^ (m_w >> 19) ^ (t ^ (t >> 8));
        return m_w;
    }

    // Approximately normal with a standard deviation of 256: the sum of
    // twelve uniform bytes (Irwin-Hall) minus its mean.
    int32_t Gaussian256()
    {
        int32_t sum = 0;
        for (int i = 0; i < 3; ++i)
        {
            const uint32_t r = Next();
            const uint32_t pairs = (r & 0x00FF00FFu) + ((r >> 8) & 0x00FF00FFu);
            sum += static_cast<int32_t>((pairs & 0xFFFFu) + (pairs >> 16));
        }
        return sum - 1530; // 12 * 255 / 2
    }

private:
    uint32_t m_x, m_y, m_z, m_w;
};

int32_t FloorDiv(int32_t a, int32_t b)
{
    int32_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

uint8_t ToByte(int32_t v)
{
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

} // namespace

CSyntheticScene::CSyntheticScene(int32_t width, int32_t height, bool gray, uint32_t noiseTenths,
                                 uint32_t seed)
    : m_nWidth(width)
    , m_nHeight(height)
    , m_bGray(gray)
    , m_nNoiseTenths(noiseTenths)
    , m_nSeed(seed)
    , m_cbStride(((static_cast<size_t>(width) * (gray ? 8 : 24) + 31) / 32) * 4)
{
}

void CSyntheticScene::RenderClean(uint64_t index, uint8_t *pFrame) const
{
    const int32_t w = m_nWidth, h = m_nHeight;
    std::vector<Rgb> image(static_cast<size_t>(w) * h);

    // Background: colour gradients drifting slowly sideways.
    const int64_t drift = static_cast<int64_t>(index % (4ull * static_cast<uint64_t>(w))) / 2;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            const int32_t xs = Triangle(x + drift, w);
            Rgb &p = image[static_cast<size_t>(y) * w + x];
            p.b = 40 + 120 * xs / w;
            p.g = 50 + 110 * y / h;
            p.r = 70 + 80 * (w - xs + y) / (w + h);
        }

    // A still checkerboard: fine detail that integration must keep sharp.
    const int32_t square = std::max(2, w / 40);
    const int32_t cx0 = w / 16, cx1 = cx0 + w / 4, cy0 = h * 5 / 8, cy1 = h * 7 / 8;
    for (int32_t y = cy0; y < cy1; ++y)
        for (int32_t x = cx0; x < cx1; ++x)
        {
            const int32_t v = (((x - cx0) / square + (y - cy0) / square) & 1) ? 200 : 60;
            image[static_cast<size_t>(y) * w + x] = {v, v, v};
        }

    // Three soft-edged disks moving under half a pixel per frame.
    const Disk disks[] = {
        {w * 16 / 4, h * 16 / 3, 8 * w / 320, 5 * h / 240, std::max(3, h / 8), {220, 80, 60}},
        {w * 16 * 2 / 3, h * 16 / 2, -6 * w / 320, 7 * h / 240, std::max(3, h / 10), {70, 200, 90}},
        {w * 16 / 2, h * 16 * 3 / 4, 5 * w / 320, -9 * h / 240, std::max(3, h / 12), {80, 110, 230}},
    };
    for (const Disk &d : disks)
    {
        const int64_t r = d.radius;
        const int32_t cx16 = Bounce(d.startX16, d.speedX16, index, r * 16, (w - r) * 16);
        const int32_t cy16 = Bounce(d.startY16, d.speedY16, index, r * 16, (h - r) * 16);
        // Full inside radius - 1, none outside radius + 1, linear in the squared distance between.
        const int64_t inner = (r - 1) * (r - 1) * 256, outer = (r + 1) * (r + 1) * 256;
        const int32_t x0 = std::max(0, cx16 / 16 - d.radius - 2), x1 = std::min(w, cx16 / 16 + d.radius + 3);
        const int32_t y0 = std::max(0, cy16 / 16 - d.radius - 2), y1 = std::min(h, cy16 / 16 + d.radius + 3);
        for (int32_t y = y0; y < y1; ++y)
            for (int32_t x = x0; x < x1; ++x)
            {
                const int64_t dx = x * 16 + 8 - cx16, dy = y * 16 + 8 - cy16;
                const int64_t d2 = dx * dx + dy * dy;
                if (d2 >= outer)
                    continue;
                const int32_t a =
                    d2 <= inner ? 256 : static_cast<int32_t>((outer - d2) * 256 / (outer - inner));
                Rgb &p = image[static_cast<size_t>(y) * w + x];
                p.r = (p.r * (256 - a) + d.colour.r * a) >> 8;
                p.g = (p.g * (256 - a) + d.colour.g * a) >> 8;
                p.b = (p.b * (256 - a) + d.colour.b * a) >> 8;
            }
    }

    // Into the DIB: bottom-up rows, BGR or gray levels, zero padding.
    for (int32_t y = 0; y < h; ++y)
    {
        uint8_t *pRow = pFrame + static_cast<size_t>(h - 1 - y) * m_cbStride;
        std::memset(pRow, 0, m_cbStride);
        const Rgb *pSrc = &image[static_cast<size_t>(y) * w];
        for (int32_t x = 0; x < w; ++x)
        {
            const Rgb &p = pSrc[x];
            if (m_bGray)
                pRow[x] = ToByte((77 * p.r + 150 * p.g + 29 * p.b + 128) >> 8);
            else
            {
                pRow[3 * x] = ToByte(p.b);
                pRow[3 * x + 1] = ToByte(p.g);
                pRow[3 * x + 2] = ToByte(p.r);
            }
        }
    }
}

void CSyntheticScene::RenderNoisy(uint64_t index, uint8_t *pFrame) const
{
    RenderClean(index, pFrame);
    if (m_nNoiseTenths)
        AddNoise(index, pFrame);
}

void CSyntheticScene::AddNoise(uint64_t index, uint8_t *pFrame) const
{
    // Each frame has its own sequence, so that any frame can be rebuilt alone.
    CNoiseRandom random((static_cast<uint64_t>(m_nSeed) << 32) ^ SplitMix64(index));
    const size_t rowBytes = static_cast<size_t>(m_nWidth) * (m_bGray ? 1 : 3);
    // noise = round(g * sigma / 256), with sigma in tenths of a level: at most
    // 1530 * 1000 * 2 in magnitude, well within 32 bits.
    const int32_t den = 2 * 2560;
    for (int32_t row = 0; row < m_nHeight; ++row)
    {
        uint8_t *p = pFrame + static_cast<size_t>(row) * m_cbStride;
        for (size_t i = 0; i < rowBytes; ++i)
        {
            const int32_t num = 2 * random.Gaussian256() * static_cast<int32_t>(m_nNoiseTenths);
            const int32_t noise = FloorDiv(num + den / 2, den);
            p[i] = ToByte(p[i] + noise);
        }
    }
}

} // namespace qx::tool
