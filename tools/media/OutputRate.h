// The frame rate written into the output file: the input's rate, divided by
// the number of input frames per output frame in batch mode.
#pragma once

#include <cstdint>

#include "FrameRate.h"

struct AviRate
{
    uint32_t rate = 0; // frames per second = rate / scale
    uint32_t scale = 1;
    bool guessed = false; // the input did not say; 25 frames per second was assumed
};

// The exact rate of the built-in clip.
AviRate OutputRateOfClip(FrameRate clipRate, int32_t inputsPerOutput);
// From a frame duration in 100 ns units (0: unknown). Durations within one
// unit of a common rate (24000/1001, 25, 30000/1001, ...) give that rate exactly.
AviRate OutputRateOfDuration(int64_t avgTimePerFrame, int32_t inputsPerOutput);
