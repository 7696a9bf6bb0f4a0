// Eight rows of noise at once: a xorshift128 stream per 32-bit lane. Only
// these functions are built for AVX2 (by attribute), chosen at run time.
#include "SceneNoiseKernels.h"

#if QX_HAVE_X86_KERNELS

#include <immintrin.h>

// The helpers and the constructor below need it too: AVX2 intrinsics can only be inlined into
// functions built for that target.
#define QX_AVX2 __attribute__((target("avx2")))

namespace qx::tool
{

namespace
{

struct Lanes
{
    __m256i x, y, z, w;
};

// Advances all eight streams by one step with the shifts and XORs of CNoiseRandom::Next. t has to
// be taken from x before the words move down.
QX_AVX2 inline __m256i NextWords(Lanes &s)
{
    const __m256i t = _mm256_xor_si256(s.x, _mm256_slli_epi32(s.x, 11));
    s.x = s.y;
    s.y = s.z;
    s.z = s.w;
    s.w = _mm256_xor_si256(_mm256_xor_si256(s.w, _mm256_srli_epi32(s.w, 19)),
                           _mm256_xor_si256(t, _mm256_srli_epi32(t, 8)));
    return s.w;
}

// As the SSE2 kernel does it, in each 128-bit half: lanes 0-3 below, 4-7 above.
QX_AVX2 inline __m256i TwelveByteSums(Lanes &s, __m256i zero)
{
    // Three successive words per lane, drawn in this order. Every sum must use up exactly three
    // steps, as CNoiseRandom::TwelveByteSum does, or the streams part from the scalar ones.
    const __m256i a = NextWords(s), b = NextWords(s), c = NextWords(s);
    const __m256i lanes01 = _mm256_add_epi32(_mm256_sad_epu8(_mm256_unpacklo_epi32(a, b), zero),
                                             _mm256_sad_epu8(_mm256_unpacklo_epi32(c, zero), zero));
    const __m256i lanes23 = _mm256_add_epi32(_mm256_sad_epu8(_mm256_unpackhi_epi32(a, b), zero),
                                             _mm256_sad_epu8(_mm256_unpackhi_epi32(c, zero), zero));
    // Each sum sits in the low 32 bits of a 64-bit half, so taking the even elements puts the
    // lanes back in order: 0-3 below, 4-7 above.
    return _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(lanes01), _mm256_castsi256_ps(lanes23),
                                                 _MM_SHUFFLE(2, 0, 2, 0)));
}

struct LevelConstants
{
    QX_AVX2 explicit LevelConstants(uint32_t noiseTenths)
        : sigma(_mm256_set1_ps(static_cast<float>(noiseTenths)))
        , offset(_mm256_set1_ps(NoiseLevelOffset(noiseTenths)))
        , scale(_mm256_set1_ps(1.0f / 2560.0f))
    {
    }
    __m256 sigma, offset, scale;
};

// No fused multiply-add: the roundings must be the SSE2 kernel's.
QX_AVX2 inline __m256i BiasedLevels(__m256i sums, const LevelConstants &c)
{
    // Example: sum 1517 at 100 tenths gives 151700 + 1379160.5 = 1530860.5, over 2560 about
    // 597.99, truncated to 597. Less the bias of 598 that is -1, the same as NoiseOfSum.
    const __m256 f = _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(sums), c.sigma), c.offset);
    return _mm256_cvttps_epi32(_mm256_mul_ps(f, c.scale));
}

// 8 bytes of row a and 8 of row b plus the levels [a's 8 | b's 8], clamped.
QX_AVX2 inline void AddEightEach(uint8_t *a, uint8_t *b, __m256i levels, __m256i &squared)
{
    const __m128i bytes = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(a)),
                                             _mm_loadl_epi64(reinterpret_cast<const __m128i *>(b)));
    // This widening crosses the 128-bit halves, so a's bytes fill the lower one and b's the upper,
    // which is how the levels are laid out.
    const __m256i before = _mm256_cvtepu8_epi16(bytes);
    const __m256i after = _mm256_min_epi16(
        _mm256_max_epi16(_mm256_add_epi16(before, levels), _mm256_setzero_si256()), _mm256_set1_epi16(255));
    // Taken after the clamp, so the sum counts the change really written, as in AddNoiseRow.
    const __m256i d = _mm256_sub_epi16(after, before);
    squared = _mm256_add_epi32(squared, _mm256_madd_epi16(d, d));
    // The packing works within each half: a's eight bytes end up at the bottom of the lower half
    // and b's at the bottom of the upper.
    const __m256i packed = _mm256_packus_epi16(after, after);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(a), _mm256_castsi256_si128(packed));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(b), _mm256_extracti128_si256(packed, 1));
}

} // namespace

QX_KERNEL_ENTRY QX_AVX2 void KernelLevelsAVX2(uint32_t noiseTenths, int16_t levels[kTwelveByteSumMax + 1])
{
    const LevelConstants c(noiseTenths);
    // The table has 3061 entries, so the last round starts at 3056 and fills just five; the bound
    // in the inner loop keeps it inside the array.
    for (uint32_t sum = 0; sum <= kTwelveByteSumMax; sum += 8)
    {
        alignas(32) int32_t out[8];
        const __m256i sums = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(sum)),
                                              _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        _mm256_store_si256(reinterpret_cast<__m256i *>(out), BiasedLevels(sums, c));
        for (uint32_t j = 0; j < 8 && sum + j <= kTwelveByteSumMax; ++j)
            levels[sum + j] = static_cast<int16_t>(out[j] - kNoiseLevelBias);
    }
}

// Handles eight columns of all eight rows per round and leaves the last n % 8 bytes of each row to
// FinishRowsScalar. The states are only read, so the caller does not get the streams' end
// positions back.
QX_KERNEL_ENTRY QX_AVX2 uint64_t AddNoiseEightRowsAVX2(uint8_t *const rows[8], size_t n,
                                                       const XorshiftState states[8], const NoiseScale &scale)
{
    // Regroups the states by word: each vector holds the same word of all eight streams, with row
    // j in lane j.
    alignas(32) uint32_t x[8], y[8], z[8], w[8];
    for (int j = 0; j < 8; ++j)
    {
        x[j] = states[j].x;
        y[j] = states[j].y;
        z[j] = states[j].z;
        w[j] = states[j].w;
    }
    Lanes s{_mm256_load_si256(reinterpret_cast<const __m256i *>(x)),
            _mm256_load_si256(reinterpret_cast<const __m256i *>(y)),
            _mm256_load_si256(reinterpret_cast<const __m256i *>(z)),
            _mm256_load_si256(reinterpret_cast<const __m256i *>(w))};
    const LevelConstants c(scale.noiseTenths);
    const __m256i bias = _mm256_set1_epi16(kNoiseLevelBias);
    const __m256i zero = _mm256_setzero_si256();
    __m256i squared = zero;

    size_t i = 0;
    for (; i + 8 <= n; i += 8)
    {
        // Per 128-bit half, the SSE2 kernel's layout: pairs of steps, then
        // transposed to eight steps of one lane; the upper half holds lane + 4.
        __m256i pairs[4];
        for (int k = 0; k < 4; ++k)
        {
            // Even must be drawn before odd, since both calls advance s and the transposition
            // below relies on stream order. Biased levels reach at most 1196 at 1000 tenths, so
            // packing to 16 bits does not saturate.
            const __m256i even = BiasedLevels(TwelveByteSums(s, zero), c);
            const __m256i odd = BiasedLevels(TwelveByteSums(s, zero), c);
            pairs[k] = _mm256_sub_epi16(_mm256_packs_epi32(even, odd), bias);
        }
        // The first round of interleaving joins steps 0 and 2, and 1 and 3; the second gives steps
        // 0-3 of lane 0 followed by those of lane 1. The 64-bit unpacks then append steps 4-7.
        const __m256i u0 = _mm256_unpacklo_epi16(pairs[0], pairs[1]),
                      v0 = _mm256_unpackhi_epi16(pairs[0], pairs[1]);
        const __m256i u1 = _mm256_unpacklo_epi16(pairs[2], pairs[3]),
                      v1 = _mm256_unpackhi_epi16(pairs[2], pairs[3]);
        const __m256i lanes01a = _mm256_unpacklo_epi16(u0, v0), lanes23a = _mm256_unpackhi_epi16(u0, v0);
        const __m256i lanes01b = _mm256_unpacklo_epi16(u1, v1), lanes23b = _mm256_unpackhi_epi16(u1, v1);
        AddEightEach(rows[0] + i, rows[4] + i, _mm256_unpacklo_epi64(lanes01a, lanes01b), squared);
        AddEightEach(rows[1] + i, rows[5] + i, _mm256_unpackhi_epi64(lanes01a, lanes01b), squared);
        AddEightEach(rows[2] + i, rows[6] + i, _mm256_unpacklo_epi64(lanes23a, lanes23b), squared);
        AddEightEach(rows[3] + i, rows[7] + i, _mm256_unpackhi_epi64(lanes23a, lanes23b), squared);
    }

    // Each 32-bit lane takes eight squares of at most 255^2 per 8 bytes of
    // the rows: 4096 * 3 bytes give well under 2^31.
    alignas(32) uint32_t parts[8];
    _mm256_store_si256(reinterpret_cast<__m256i *>(parts), squared);
    // The streams as they stand after i bytes, so that the scalar code goes on at exactly the next
    // word.
    _mm256_store_si256(reinterpret_cast<__m256i *>(x), s.x);
    _mm256_store_si256(reinterpret_cast<__m256i *>(y), s.y);
    _mm256_store_si256(reinterpret_cast<__m256i *>(z), s.z);
    _mm256_store_si256(reinterpret_cast<__m256i *>(w), s.w);
    uint64_t total = 0;
    for (uint32_t part : parts)
        total += part;
    // When n is a multiple of 8, i equals n and the scalar part adds nothing.
    return total + FinishRowsScalar(rows, 8, i, n, x, y, z, w, scale);
}

} // namespace qx::tool

#endif
