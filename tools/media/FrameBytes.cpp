#include "FrameBytes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qx::tool
{

ExtremeCounts CountExtremesScalar(const uint8_t *pFrame, const FrameRows &rows)
{
    ExtremeCounts counts;
    for (size_t y = 0; y < rows.rows; ++y)
    {
        const uint8_t *p = pFrame + y * rows.stride;
        for (size_t x = 0; x < rows.rowBytes; ++x)
        {
            counts.at255 += p[x] == 255;
            counts.at0 += p[x] == 0;
        }
    }
    return counts;
}

void SubtractSaturatingScalar(uint8_t *pFrame, const uint8_t *pDark, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        pFrame[i] = pFrame[i] > pDark[i] ? static_cast<uint8_t>(pFrame[i] - pDark[i]) : 0;
}

uint64_t SumAbsoluteDifferenceScalar(const uint8_t *pA, const uint8_t *pB, const FrameRows &rows)
{
    uint64_t sum = 0;
    for (size_t y = 0; y < rows.rows; ++y)
    {
        const uint8_t *a = pA + y * rows.stride;
        const uint8_t *b = pB + y * rows.stride;
        for (size_t x = 0; x < rows.rowBytes; ++x)
            sum += a[x] > b[x] ? a[x] - b[x] : b[x] - a[x];
    }
    return sum;
}

#if defined(__SSE2__)

namespace
{

// The byte counters of a comparison mask, one per lane, can take 255 blocks
// before they would wrap; they are widened into 64-bit sums before that.
constexpr size_t kBlocksPerFold = 255;

uint64_t FoldCounts(__m128i counts)
{
    const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
    return static_cast<uint64_t>(_mm_cvtsi128_si32(sums)) +
           static_cast<uint64_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
}

} // namespace

ExtremeCounts CountExtremes(const uint8_t *pFrame, const FrameRows &rows)
{
    ExtremeCounts counts;
    const __m128i white = _mm_set1_epi8(static_cast<char>(0xFF));
    const __m128i zero = _mm_setzero_si128();
    for (size_t y = 0; y < rows.rows; ++y)
    {
        const uint8_t *p = pFrame + y * rows.stride;
        size_t x = 0;
        while (x + 16 <= rows.rowBytes)
        {
            // A mask lane is 0xFF (-1) where the byte matches: subtracting it counts.
            __m128i n255 = zero, n0 = zero;
            for (size_t block = 0; block < kBlocksPerFold && x + 16 <= rows.rowBytes; ++block, x += 16)
            {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + x));
                n255 = _mm_sub_epi8(n255, _mm_cmpeq_epi8(v, white));
                n0 = _mm_sub_epi8(n0, _mm_cmpeq_epi8(v, zero));
            }
            counts.at255 += FoldCounts(n255);
            counts.at0 += FoldCounts(n0);
        }
        for (; x < rows.rowBytes; ++x)
        {
            counts.at255 += p[x] == 255;
            counts.at0 += p[x] == 0;
        }
    }
    return counts;
}

void SubtractSaturating(uint8_t *pFrame, const uint8_t *pDark, size_t n)
{
    size_t i = 0;
    for (; i + 16 <= n; i += 16)
    {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pFrame + i));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pDark + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(pFrame + i), _mm_subs_epu8(v, d));
    }
    SubtractSaturatingScalar(pFrame + i, pDark + i, n - i);
}

uint64_t SumAbsoluteDifference(const uint8_t *pA, const uint8_t *pB, const FrameRows &rows)
{
    uint64_t sum = 0;
    for (size_t y = 0; y < rows.rows; ++y)
    {
        const uint8_t *a = pA + y * rows.stride;
        const uint8_t *b = pB + y * rows.stride;
        size_t x = 0;
        __m128i sums = _mm_setzero_si128(); // two 64-bit lanes: no wrap within a row
        for (; x + 16 <= rows.rowBytes; x += 16)
        {
            const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + x));
            const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + x));
            sums = _mm_add_epi64(sums, _mm_sad_epu8(va, vb));
        }
        sum += static_cast<uint64_t>(_mm_cvtsi128_si32(sums)) +
               static_cast<uint64_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
        for (; x < rows.rowBytes; ++x)
            sum += a[x] > b[x] ? a[x] - b[x] : b[x] - a[x];
    }
    return sum;
}

#else

ExtremeCounts CountExtremes(const uint8_t *pFrame, const FrameRows &rows)
{
    return CountExtremesScalar(pFrame, rows);
}

void SubtractSaturating(uint8_t *pFrame, const uint8_t *pDark, size_t n)
{
    SubtractSaturatingScalar(pFrame, pDark, n);
}

uint64_t SumAbsoluteDifference(const uint8_t *pA, const uint8_t *pB, const FrameRows &rows)
{
    return SumAbsoluteDifferenceScalar(pA, pB, rows);
}

#endif

} // namespace qx::tool
