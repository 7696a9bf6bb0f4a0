// What the preview's title says of the integration beside the input: N and
// the mode, the effective exposure, the gain, the measured frame rate and
// the share of clipped output bytes.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <optional>
#include <string>

#include "AddAttributes.h"

struct PreviewStatus
{
    _ADDATTRIBUTES settings{};
    REFERENCE_TIME inputFrameTime = 0;  // 100 ns units; 0 when not known
    std::optional<double> measuredRate; // output frames per second, once measured
    // Output bytes at the ends of the range, 0 to 1, where they are counted.
    std::optional<double> clippedShare;
};

// Input frames in one output frame: N with the effect on, else 1.
int32_t FramesIntegrated(const _ADDATTRIBUTES &settings);
// What one output frame has collected, in 100 ns units: N input frame durations.
REFERENCE_TIME EffectiveExposure(const PreviewStatus &status);
// How much brighter a still scene comes out: the sum of the N factors / 100,
// divided by N when averaging; 1 with the effect off.
double Gain(const _ADDATTRIBUTES &settings);
// "N 4, sliding, sum | exposure 160 ms | gain x4.00 | 25.0 frames/s | clipped -"
std::wstring DescribePreviewStatus(const PreviewStatus &status);
