// What the built-in clip shows: its size, length, rate, noise and seed.
#pragma once

#include <cstdint>

#include "FrameRate.h"

// The built-in clip, used when no input file is given.
struct ClipOptions
{
    int32_t width = 320;
    int32_t height = 240;
    uint32_t length = 100; // frames
    FrameRate rate;
    uint32_t noiseTenths = 200; // standard deviation of the noise in tenths of a level
    uint32_t seed = 1;
    bool gray = false; // 8-bit gray instead of RGB24
};
