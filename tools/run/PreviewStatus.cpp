/*
 * Works out what the integration does to a still scene and puts it into one line for the preview.
 * FramesIntegrated decides how many frames count, and the exposure, the gain and the mode text all
 * rest on it, so they agree when the effect is off.
 */
#include "PreviewStatus.h"

#include "TextOut.h"

int32_t FramesIntegrated(const _ADDATTRIBUTES &s)
{
    return s.bEnable && s.nFrames >= qx::kMinFrames ? s.nFrames : 1;
}

REFERENCE_TIME EffectiveExposure(const PreviewStatus &status)
{
    // At 25 frames/s and N 4: 400000 x 4 = 1600000 units, or 160 ms. An unknown frame time stays 0
    // and is shown as "-".
    return status.inputFrameTime * FramesIntegrated(status.settings);
}

double Gain(const _ADDATTRIBUTES &s)
{
    const int32_t n = FramesIntegrated(s);
    if (n < qx::kMinFrames)
        return 1.0;
    double sum = 0;
    // Factors are percentages: four of 100 give 4.00 as a sum and 1.00 averaged. The second bound
    // keeps the index inside the factor array.
    for (int32_t i = 0; i < n && i < qx::kFactorSlots; ++i)
        sum += s.nFactors[i];
    return s.bAverage ? sum / 100.0 / n : sum / 100.0;
}

namespace
{

std::wstring DescribeDuration(REFERENCE_TIME t)
{
    if (t <= 0)
        return L"-";
    const double ms = static_cast<double>(t) / 1e4;
    if (ms >= 1000)
        return Format(L"%.2f s", ms / 1000);
    return ms >= 10 ? Format(L"%.0f ms", ms) : Format(L"%.1f ms", ms);
}

} // namespace

std::wstring DescribePreviewStatus(const PreviewStatus &status)
{
    const _ADDATTRIBUTES &s = status.settings;
    const std::wstring mode =
        FramesIntegrated(s) < qx::kMinFrames
            ? std::wstring(L"effect off")
            : Format(L"N %d, %ls, %ls", static_cast<int>(s.nFrames),
                     s.bPreserveFrameRate ? L"sliding" : L"batch", s.bAverage ? L"average" : L"sum");
    const std::wstring rate =
        status.measuredRate ? Format(L"%.1f", *status.measuredRate) : std::wstring(L"-");
    const std::wstring clipped =
        status.clippedShare ? Format(L"%.2f %%", *status.clippedShare * 100) : std::wstring(L"-");
    return Format(L"%ls | exposure %ls | gain x%.2f | %ls frames/s | clipped %ls", mode.c_str(),
                  DescribeDuration(EffectiveExposure(status)).c_str(), Gain(s), rate.c_str(),
                  clipped.c_str());
}
