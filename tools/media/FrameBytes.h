// Whole-frame byte passes of the host around the filter: counting the bytes
// at the ends of the range (the clipped share of an output frame), taking a
// dark frame off an input frame, and the mean absolute difference of two
// frames (an abrupt change of scene). Rows are walked by their pixel bytes
// only: the padding at the end of a row is no part of the picture. Portable,
// with SSE2 where the compiler offers it (and AVX2 for the count where the CPU
// has it, chosen at run time); the scalar loops are the reference.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx::tool
{

// The picture bytes of a frame: `rows` rows of `rowBytes` bytes, `stride`
// bytes apart (stride >= rowBytes).
struct FrameRows
{
    size_t rowBytes = 0;
    size_t stride = 0;
    size_t rows = 0;

    uint64_t Bytes() const { return static_cast<uint64_t>(rowBytes) * rows; }
};

struct ExtremeCounts
{
    uint64_t at255 = 0;
    uint64_t at0 = 0;
};

// Bytes at 255 and, with bZeros, at 0 among the picture bytes.
ExtremeCounts CountExtremes(const uint8_t *pFrame, const FrameRows &rows, bool bZeros = true);
ExtremeCounts CountExtremesScalar(const uint8_t *pFrame, const FrameRows &rows, bool bZeros = true);
// The SSE2 loop alone, whatever the CPU (for tests; the scalar one without SSE2).
ExtremeCounts CountExtremesSSE2(const uint8_t *pFrame, const FrameRows &rows, bool bZeros = true);

// frame[i] = max(frame[i] - dark[i], 0) over n bytes (padding included: it
// is 0 in both).
void SubtractSaturating(uint8_t *pFrame, const uint8_t *pDark, size_t n);
void SubtractSaturatingScalar(uint8_t *pFrame, const uint8_t *pDark, size_t n);

// The sum of |a - b| over the picture bytes.
uint64_t SumAbsoluteDifference(const uint8_t *pA, const uint8_t *pB, const FrameRows &rows);
uint64_t SumAbsoluteDifferenceScalar(const uint8_t *pA, const uint8_t *pB, const FrameRows &rows);

} // namespace qx::tool
