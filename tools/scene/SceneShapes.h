// What the built-in clip's clean scene is made of, shared by the reference
// renderer and the fast one: a drifting gradient, a still checkerboard and
// three soft-edged disks that bounce off the frame's edges.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

namespace qx::tool::scene
{

struct Rgb
{
    int32_t r, g, b;
};

// Positions and speeds in sixteenths of a pixel, sizes relative to the frame.
struct Disk
{
    int32_t startX16, startY16; // centre at frame 0
    int32_t speedX16, speedY16; // per frame
    int32_t radius;             // pixels
    Rgb colour;
};

// Position after `t` frames on a path that bounces between lo and hi.
inline int32_t Bounce(int64_t start, int64_t speed, uint64_t t, int64_t lo, int64_t hi)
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
inline int32_t Triangle(int64_t u, int64_t span)
{
    const int64_t period = 2 * span;
    u %= period;
    if (u < 0)
        u += period;
    return static_cast<int32_t>(u <= span ? u : period - u);
}

// How far the background gradient has drifted sideways at frame `index`.
inline int64_t Drift(uint64_t index, int32_t w)
{
    return static_cast<int64_t>(index % (4ull * static_cast<uint64_t>(w))) / 2;
}

// The background at column position xs (the drifted, folded x) and row y.
inline Rgb Background(int32_t xs, int32_t y, int32_t w, int32_t h)
{
    return {70 + 80 * (w - xs + y) / (w + h), 50 + 110 * y / h, 40 + 120 * xs / w};
}

// The checkerboard: columns [x0, x1), rows [y0, y1), squares of `square` pixels.
struct Checker
{
    int32_t x0, x1, y0, y1, square;
};

inline Checker CheckerOf(int32_t w, int32_t h)
{
    const int32_t square = std::max(2, w / 40);
    const int32_t x0 = w / 16, y0 = h * 5 / 8;
    return {x0, x0 + w / 4, y0, h * 7 / 8, square};
}

constexpr int32_t kCheckerDark = 60;
constexpr int32_t kCheckerLight = 200;

inline std::array<Disk, 3> DisksOf(int32_t w, int32_t h)
{
    return {{
        {w * 16 / 4, h * 16 / 3, 8 * w / 320, 5 * h / 240, std::max(3, h / 8), {220, 80, 60}},
        {w * 16 * 2 / 3, h * 16 / 2, -6 * w / 320, 7 * h / 240, std::max(3, h / 10), {70, 200, 90}},
        {w * 16 / 2, h * 16 * 3 / 4, 5 * w / 320, -9 * h / 240, std::max(3, h / 12), {80, 110, 230}},
    }};
}

// A disk as drawn in one frame: full inside radius - 1, none outside
// radius + 1, linear in the squared distance between; pixels [x0, x1) x [y0, y1)
// hold all of it.
struct PlacedDisk
{
    int32_t cx16, cy16;
    int64_t inner, outer; // squared distances in 1/256 pixel units
    int32_t x0, x1, y0, y1;
    Rgb colour;
};

inline PlacedDisk Place(const Disk &d, uint64_t index, int32_t w, int32_t h)
{
    const int64_t r = d.radius;
    PlacedDisk p;
    p.cx16 = Bounce(d.startX16, d.speedX16, index, r * 16, (w - r) * 16);
    p.cy16 = Bounce(d.startY16, d.speedY16, index, r * 16, (h - r) * 16);
    p.inner = (r - 1) * (r - 1) * 256;
    p.outer = (r + 1) * (r + 1) * 256;
    p.x0 = std::max(0, p.cx16 / 16 - d.radius - 2);
    p.x1 = std::min(w, p.cx16 / 16 + d.radius + 3);
    p.y0 = std::max(0, p.cy16 / 16 - d.radius - 2);
    p.y1 = std::min(h, p.cy16 / 16 + d.radius + 3);
    p.colour = d.colour;
    return p;
}

// Coverage of pixel (x, y) by the disk, 0..256.
inline int32_t Coverage(const PlacedDisk &d, int32_t x, int32_t y)
{
    const int64_t dx = x * 16 + 8 - d.cx16, dy = y * 16 + 8 - d.cy16;
    const int64_t d2 = dx * dx + dy * dy;
    if (d2 >= d.outer)
        return 0;
    return d2 <= d.inner ? 256 : static_cast<int32_t>((d.outer - d2) * 256 / (d.outer - d.inner));
}

inline int32_t Blend(int32_t under, int32_t over, int32_t a)
{
    return (under * (256 - a) + over * a) >> 8;
}

inline int32_t GrayOf(int32_t r, int32_t g, int32_t b)
{
    return (77 * r + 150 * g + 29 * b + 128) >> 8;
}

} // namespace qx::tool::scene
