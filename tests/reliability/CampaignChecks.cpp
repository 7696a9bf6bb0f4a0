/*
 * Compares media types, settings records and frames, makes random ones, and turns records and
 * results into text for findings. The functions keep no state: randomness comes from the caller's
 * CRng, so adding, removing or reordering a draw changes what a given seed produces from there on.
 * RandomRecord starts from RandomValidRecord and then disturbs some fields, and FieldsInRange is a
 * looser form of RecordInRange built on top of it.
 */
#include "CampaignChecks.h"

#include <cstdio>
#include <cstring>

namespace qxrel
{

bool SameMediaType(const AM_MEDIA_TYPE &a, const AM_MEDIA_TYPE &b)
{
    if (a.majortype != b.majortype || a.subtype != b.subtype || a.formattype != b.formattype ||
        a.bFixedSizeSamples != b.bFixedSizeSamples || a.bTemporalCompression != b.bTemporalCompression ||
        a.lSampleSize != b.lSampleSize || a.cbFormat != b.cbFormat)
        return false;
    // With no format bytes the pbFormat pointers are irrelevant and are not compared.
    if (!a.cbFormat)
        return true;
    // A size without a block matches only when both blocks are missing; this also keeps null away
    // from memcmp.
    if (!a.pbFormat || !b.pbFormat)
        return a.pbFormat == b.pbFormat;
    return std::memcmp(a.pbFormat, b.pbFormat, a.cbFormat) == 0;
}

bool SameBitmapHeader(const AM_MEDIA_TYPE &a, const AM_MEDIA_TYPE &b)
{
    if (!a.pbFormat || !b.pbFormat || a.cbFormat < sizeof(VIDEOINFOHEADER) ||
        b.cbFormat < sizeof(VIDEOINFOHEADER))
        return false;
    // The rectangles, bit rate and frame time ahead of bmiHeader are left out, so types that
    // differ only there still match.
    const size_t at = offsetof(VIDEOINFOHEADER, bmiHeader);
    return std::memcmp(a.pbFormat + at, b.pbFormat + at, sizeof(BITMAPINFOHEADER)) == 0;
}

std::vector<BYTE> RandomFrame(CRng &rng, size_t cb)
{
    std::vector<BYTE> frame(cb);
    // Often bright, so that sums saturate; sometimes flat or sparse.
    const unsigned kind = static_cast<unsigned>(rng.Below(8));
    // The kind is drawn once and holds for the whole frame. Kind 0 starts at 200, so two such
    // bytes always sum past 255 (200 + 200 = 400); kind 1 is mostly zeros.
    for (BYTE &b : frame)
    {
        switch (kind)
        {
        case 0:
            b = static_cast<BYTE>(200 + rng.Below(56));
            break;
        case 1:
            b = rng.Chance(90) ? 0 : rng.Byte();
            break;
        default:
            b = rng.Byte();
            break;
        }
    }
    return frame;
}

// The fields are disturbed independently, so each can be in range while the pair is not, such as
// nFrames 3 with nCurFrame 7. A record can also come through unchanged.
_ADDATTRIBUTES RandomRecord(CRng &rng)
{
    _ADDATTRIBUTES a = RandomValidRecord(rng);
    if (rng.Chance(30))
        a.bEnable = rng.EdgyInt32();
    if (rng.Chance(30))
        a.bPreserveFrameRate = rng.EdgyInt32();
    if (rng.Chance(30))
        a.bAverage = rng.EdgyInt32();
    if (rng.Chance(40))
        a.nFrames = rng.EdgyInt32();
    for (int32_t &f : a.nFactors)
        if (rng.Chance(15))
            f = rng.EdgyInt32();
    if (rng.Chance(40))
        a.nCurFrame = rng.EdgyInt32();
    return a;
}

_ADDATTRIBUTES RandomValidRecord(CRng &rng)
{
    _ADDATTRIBUTES a{};
    a.bEnable = rng.Chance(85) ? 1 : 0;
    a.bPreserveFrameRate = rng.Chance(50) ? 1 : 0;
    a.bAverage = rng.Chance(40) ? 1 : 0;
    a.nFrames = static_cast<int32_t>(rng.Range(2, 10));
    for (int32_t &f : a.nFactors)
        f = rng.Chance(40) ? 100 : static_cast<int32_t>(rng.Range(0, 100));
    // Drawn after nFrames because it depends on it: with 4 frames the upper bound is 3.
    a.nCurFrame = static_cast<int32_t>(rng.Range(0, a.nFrames - 1));
    return a;
}

bool SameRecord(const _ADDATTRIBUTES &a, const _ADDATTRIBUTES &b)
{
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

// All factors are checked, including those past nFrames.
bool RecordInRange(const _ADDATTRIBUTES &a)
{
    if (!qx::IsValidFrameCount(a.nFrames) || a.nCurFrame < 0 || a.nCurFrame >= a.nFrames)
        return false;
    for (int32_t f : a.nFactors)
        if (f < qx::kMinFactor || f > qx::kMaxFactor)
            return false;
    return true;
}

// Zeroing nCurFrame in the copy removes its tie to nFrames. A record with nFrames 3 and nCurFrame
// 7 passes here but fails RecordInRange.
bool FieldsInRange(const _ADDATTRIBUTES &a)
{
    _ADDATTRIBUTES b = a;
    b.nCurFrame = 0;
    return RecordInRange(b) && a.nCurFrame >= 0 && a.nCurFrame < qx::kMaxFrames;
}

std::string RecordText(const _ADDATTRIBUTES &a)
{
    // Fifteen numbers of at most 11 characters plus 58 of fixed text and the terminator make 224,
    // so the text fits.
    char text[256];
    std::snprintf(text, sizeof(text),
                  "{enable %d sliding %d average %d frames %d factors %d %d %d %d %d %d %d %d %d %d cur %d}",
                  a.bEnable, a.bPreserveFrameRate, a.bAverage, a.nFrames, a.nFactors[0], a.nFactors[1],
                  a.nFactors[2], a.nFactors[3], a.nFactors[4], a.nFactors[5], a.nFactors[6], a.nFactors[7],
                  a.nFactors[8], a.nFactors[9], a.nCurFrame);
    return text;
}

std::string Hr(HRESULT hr)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08lx", static_cast<unsigned long>(hr));
    return text;
}

long FirstDifference(const BYTE *a, const BYTE *b, size_t cb)
{
    for (size_t i = 0; i < cb; ++i)
        if (a[i] != b[i])
            return static_cast<long>(i);
    return -1;
}

} // namespace qxrel
