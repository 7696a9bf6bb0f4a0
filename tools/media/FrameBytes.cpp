/*
 * Counts extreme bytes, subtracts one buffer from another and sums absolute differences, each as a
 * plain scalar loop and, where SSE2 is compiled in, as a vector loop. The vector loops take whole
 * blocks and leave the remaining bytes of a row or buffer to scalar code. CountExtremes also picks
 * AVX2 at run time, through HasAVX2 and CountExtremesAt, which hands rows to CountRow or
 * CountRowAVX2. Without SSE2 the same public functions forward to the scalar ones, so callers need
 * no conditional code.
 */
#include "FrameBytes.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace qx::tool
{

// With bZeros false, at0 stays 0, which then means "not counted" rather than "none found".
ExtremeCounts CountExtremesScalar(const uint8_t *pFrame, const FrameRows &rows, bool bZeros)
{
    ExtremeCounts counts;
    for (size_t y = 0; y < rows.rows; ++y)
    {
        const uint8_t *p = pFrame + y * rows.stride;
        for (size_t x = 0; x < rows.rowBytes; ++x)
        {
            counts.at255 += p[x] == 255;
            if (bZeros)
                counts.at0 += p[x] == 0;
        }
    }
    return counts;
}

void SubtractSaturatingScalar(uint8_t *pFrame, const uint8_t *pDark, size_t n)
{
    // The comparison comes first because the subtraction is done in int and the cast would wrap a
    // negative result: 10 - 12 would be stored as 254 instead of 0.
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
        // Subtracting the smaller byte from the larger keeps the int difference from going
        // negative before it is added to the unsigned sum.
        for (size_t x = 0; x < rows.rowBytes; ++x)
            sum += a[x] > b[x] ? a[x] - b[x] : b[x] - a[x];
    }
    return sum;
}

#if defined(__SSE2__)

namespace
{

// The sum of absolute differences against zero adds up the 16 byte counters, eight to each 64-bit
// lane. Reading 32 bits of a lane is enough: eight counters of at most 254 make 2032.
uint64_t FoldCounts(__m128i counts)
{
    const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
    return static_cast<uint64_t>(_mm_cvtsi128_si32(sums)) +
           static_cast<uint64_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
}

// A mask lane is 0xFF (-1) where the byte matches: subtracting it counts.
inline __m128i CountMatches(__m128i counts, __m128i bytes, __m128i value)
{
    return _mm_sub_epi8(counts, _mm_cmpeq_epi8(bytes, value));
}

// Each byte counter takes two matches per 64-byte step: 127 steps before
// it could wrap, then it is widened into the 64-bit sums.
constexpr size_t kStepsPerFold = 127;

// bZeros is a template parameter so that the test inside the loop is a compile-time constant. The
// row needs no alignment, as the loads are unaligned ones.
template <bool bZeros> void CountRow(const uint8_t *p, size_t n, ExtremeCounts *pCounts)
{
    const __m128i white = _mm_set1_epi8(static_cast<char>(0xFF));
    const __m128i zero = _mm_setzero_si128();
    size_t x = 0;
    while (x + 64 <= n)
    {
        // The byte counters start afresh for each batch, since the previous batch has already been
        // folded into pCounts.
        __m128i w0 = zero, w1 = zero, z0 = zero, z1 = zero;
        for (size_t step = 0; step < kStepsPerFold && x + 64 <= n; ++step, x += 64)
        {
            const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + x));
            const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + x + 16));
            const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + x + 32));
            const __m128i v3 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + x + 48));
            // v0 and v2 share one counter and v1 and v3 the other, so a counter grows by at most 2
            // a step and reaches no more than 2 * 127 = 254. Adding a load to a counter means
            // lowering kStepsPerFold.
            w0 = CountMatches(CountMatches(w0, v0, white), v2, white);
            w1 = CountMatches(CountMatches(w1, v1, white), v3, white);
            if (bZeros)
            {
                z0 = CountMatches(CountMatches(z0, v0, zero), v2, zero);
                z1 = CountMatches(CountMatches(z1, v1, zero), v3, zero);
            }
        }
        pCounts->at255 += FoldCounts(w0) + FoldCounts(w1);
        if (bZeros)
            pCounts->at0 += FoldCounts(z0) + FoldCounts(z1);
    }
    // Takes the last n % 64 bytes, or the whole row when it is shorter than 64. A row of 200 bytes
    // has three steps and 8 bytes left here.
    for (; x < n; ++x)
    {
        pCounts->at255 += p[x] == 255;
        if (bZeros)
            pCounts->at0 += p[x] == 0;
    }
}

// Lets the compiler use AVX2 in the marked functions alone, while the rest of the file keeps to
// the baseline instruction set. Marked code must be reached only after HasAVX2 has said yes, as
// the CPU would otherwise fault on an unknown instruction.
#define QX_AVX2 __attribute__((target("avx2")))

// The 256-bit form gives four 64-bit sums; the upper half is added to the lower, and the two
// remaining lanes are read as in FoldCounts. Each holds at most 16 * 254 = 4064.
QX_AVX2 uint64_t FoldCounts256(__m256i counts)
{
    const __m256i sums = _mm256_sad_epu8(counts, _mm256_setzero_si256());
    const __m128i halves = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    return static_cast<uint64_t>(_mm_cvtsi128_si32(halves)) +
           static_cast<uint64_t>(_mm_cvtsi128_si32(_mm_srli_si128(halves, 8)));
}

QX_AVX2 inline __m256i CountMatches256(__m256i counts, __m256i bytes, __m256i value)
{
    return _mm256_sub_epi8(counts, _mm256_cmpeq_epi8(bytes, value));
}

// The same at 128 bytes a step; the rest of the row by the SSE2 loop.
template <bool bZeros> QX_AVX2 void CountRowAVX2(const uint8_t *p, size_t n, ExtremeCounts *pCounts)
{
    const __m256i white = _mm256_set1_epi8(static_cast<char>(0xFF));
    const __m256i zero = _mm256_setzero_si256();
    size_t x = 0;
    while (x + 128 <= n)
    {
        __m256i w0 = zero, w1 = zero, z0 = zero, z1 = zero;
        // The step is twice as wide, but each counter still takes two matches a step, so the same
        // limit of 127 holds.
        for (size_t step = 0; step < kStepsPerFold && x + 128 <= n; ++step, x += 128)
        {
            const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + x));
            const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + x + 32));
            const __m256i v2 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + x + 64));
            const __m256i v3 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + x + 96));
            w0 = CountMatches256(CountMatches256(w0, v0, white), v2, white);
            w1 = CountMatches256(CountMatches256(w1, v1, white), v3, white);
            if (bZeros)
            {
                z0 = CountMatches256(CountMatches256(z0, v0, zero), v2, zero);
                z1 = CountMatches256(CountMatches256(z1, v1, zero), v3, zero);
            }
        }
        pCounts->at255 += FoldCounts256(w0) + FoldCounts256(w1);
        if (bZeros)
            pCounts->at0 += FoldCounts256(z0) + FoldCounts256(z1);
    }
    // At most 127 bytes are left, so CountRow makes at most one 64-byte step before its byte loop.
    // It adds to the same pCounts, which is why neither function resets it.
    CountRow<bZeros>(p + x, n - x, pCounts);
}

bool HasAVX2()
{
    // The CPU is asked once, on the first call; later calls read the stored answer.
    static const bool bAVX2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return bAVX2;
}

// Declared ahead because the public functions below call it before its definition. Both unnamed
// namespaces are the same one within a source file, so this names the function defined further
// down.
ExtremeCounts CountExtremesAt(const uint8_t *pFrame, const FrameRows &rows, bool bZeros, bool bAVX2);

} // namespace

ExtremeCounts CountExtremes(const uint8_t *pFrame, const FrameRows &rows, bool bZeros)
{
    return CountExtremesAt(pFrame, rows, bZeros, HasAVX2());
}

ExtremeCounts CountExtremesSSE2(const uint8_t *pFrame, const FrameRows &rows, bool bZeros)
{
    return CountExtremesAt(pFrame, rows, bZeros, false);
}

namespace
{

ExtremeCounts CountExtremesAt(const uint8_t *pFrame, const FrameRows &rows, bool bZeros, bool bAVX2)
{
    ExtremeCounts counts;
    // Rows without padding are one run.
    const bool bOneRun = rows.stride == rows.rowBytes;
    // One long run spares the scalar tail of each row: 10 rows of 100 bytes become 1000 bytes with
    // a single tail. With padding the rows must stay apart, or the padding bytes would be counted
    // too.
    const size_t runs = bOneRun ? 1 : rows.rows, length = bOneRun ? rows.rowBytes * rows.rows : rows.rowBytes;
    for (size_t y = 0; y < runs; ++y)
    {
        const uint8_t *p = pFrame + y * rows.stride;
        if (bAVX2)
            bZeros ? CountRowAVX2<true>(p, length, &counts) : CountRowAVX2<false>(p, length, &counts);
        else
            bZeros ? CountRow<true>(p, length, &counts) : CountRow<false>(p, length, &counts);
    }
    return counts;
}

} // namespace

void SubtractSaturating(uint8_t *pFrame, const uint8_t *pDark, size_t n)
{
    size_t i = 0;
    // _mm_subs_epu8 stops at 0 for each byte, as the scalar comparison does. Only full blocks of
    // 16 are loaded and stored, so nothing beyond n is touched, and the scalar loop takes the last
    // n % 16 bytes.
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
        // Full blocks only, so that neither padding nor memory past the last row is read; the byte
        // loop below finishes the row.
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

ExtremeCounts CountExtremes(const uint8_t *pFrame, const FrameRows &rows, bool bZeros)
{
    return CountExtremesScalar(pFrame, rows, bZeros);
}

// Kept under this name in builds without SSE2 too, so that callers compile and link unchanged.
ExtremeCounts CountExtremesSSE2(const uint8_t *pFrame, const FrameRows &rows, bool bZeros)
{
    return CountExtremesScalar(pFrame, rows, bZeros);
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
