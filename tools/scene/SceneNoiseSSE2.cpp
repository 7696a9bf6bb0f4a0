// Four rows of noise at once: a xorshift128 stream per 32-bit lane.
#include "SceneNoiseKernels.h"

#if QX_HAVE_X86_KERNELS

#include <emmintrin.h>

namespace qx::tool
{

namespace
{

struct Lanes
{
    __m128i x, y, z, w;
};

// One step of CNoiseRandom::Next in each of the four lanes. The order matters: t needs the old x,
// and the new w is made from the old one.
inline __m128i NextWords(Lanes &s)
{
    const __m128i t = _mm_xor_si128(s.x, _mm_slli_epi32(s.x, 11));
    s.x = s.y;
    s.y = s.z;
    s.z = s.w;
    s.w = _mm_xor_si128(_mm_xor_si128(s.w, _mm_srli_epi32(s.w, 19)), _mm_xor_si128(t, _mm_srli_epi32(t, 8)));
    return s.w;
}

// Each lane's next twelve-byte sum. psadbw sums the eight bytes of each
// 64-bit half, so the lanes are paired up first: a half holds two words of
// one lane.
inline __m128i TwelveByteSums(Lanes &s, __m128i zero)
{
    // Declarators are evaluated one after the other, so a, b and c are successive words of each
    // stream, the three that CNoiseRandom::TwelveByteSum would take.
    const __m128i a = NextWords(s), b = NextWords(s), c = NextWords(s);
    // For lane 0 the low half holds a0 and b0, eight bytes in one sum; c0 beside a zero word adds
    // the other four.
    const __m128i lanes01 = _mm_add_epi32(_mm_sad_epu8(_mm_unpacklo_epi32(a, b), zero),
                                          _mm_sad_epu8(_mm_unpacklo_epi32(c, zero), zero));
    const __m128i lanes23 = _mm_add_epi32(_mm_sad_epu8(_mm_unpackhi_epi32(a, b), zero),
                                          _mm_sad_epu8(_mm_unpackhi_epi32(c, zero), zero));
    // The sums are in elements 0 and 2 of each vector, the upper words being zero. Picking those
    // gives lanes 0, 1, 2, 3 as plain 32-bit integers.
    return _mm_castps_si128(
        _mm_shuffle_ps(_mm_castsi128_ps(lanes01), _mm_castsi128_ps(lanes23), _MM_SHUFFLE(2, 0, 2, 0)));
}

// The terms of the level formula spread over all lanes, made once per kernel call because they
// depend on the noise level alone.
struct LevelConstants
{
    explicit LevelConstants(uint32_t noiseTenths)
        : sigma(_mm_set1_ps(static_cast<float>(noiseTenths)))
        , offset(_mm_set1_ps(NoiseLevelOffset(noiseTenths)))
        , scale(_mm_set1_ps(1.0f / 2560.0f))
    {
    }
    __m128 sigma, offset, scale;
};

// Example: sum 1530 at 100 tenths gives 153000 + 1379160.5 = 1532160.5, over 2560 about 598.5,
// truncated to 598, which is level 0 once the bias is taken off. Truncation equals floor here only
// because the bias keeps the value from going negative.
inline __m128i BiasedLevels(__m128i sums, const LevelConstants &c)
{
    const __m128 f = _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(sums), c.sigma), c.offset);
    return _mm_cvttps_epi32(_mm_mul_ps(f, c.scale));
}

// 8 bytes of a row plus 8 levels, clamped; the squared changes into `squared`.
inline void AddEight(uint8_t *p, __m128i levels, __m128i zero, __m128i &squared)
{
    // Widened to signed 16 bits, so that byte plus level can go below 0 or above 255 before it is
    // clamped.
    const __m128i before = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)), zero);
    const __m128i after =
        _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(before, levels), zero), _mm_set1_epi16(255));
    const __m128i d = _mm_sub_epi16(after, before);
    // Squares the eight changes and adds them in neighbouring pairs, so each 32-bit lane gains two
    // squares per call.
    squared = _mm_add_epi32(squared, _mm_madd_epi16(d, d));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(p), _mm_packus_epi16(after, after));
}

} // namespace

// Runs each possible sum through BiasedLevels, the very code the row kernel uses, so that a
// comparison with NoiseOfSum tests the real arithmetic. The last round starts at 3060 and writes a
// single entry.
QX_KERNEL_ENTRY void KernelLevelsSSE2(uint32_t noiseTenths, int16_t levels[kTwelveByteSumMax + 1])
{
    const LevelConstants c(noiseTenths);
    for (uint32_t sum = 0; sum <= kTwelveByteSumMax; sum += 4)
    {
        alignas(16) int32_t out[4];
        const __m128i sums = _mm_add_epi32(_mm_set1_epi32(static_cast<int>(sum)), _mm_setr_epi32(0, 1, 2, 3));
        _mm_store_si128(reinterpret_cast<__m128i *>(out), BiasedLevels(sums, c));
        for (uint32_t j = 0; j < 4 && sum + j <= kTwelveByteSumMax; ++j)
            levels[sum + j] = static_cast<int16_t>(out[j] - kNoiseLevelBias);
    }
}

// Row j uses lane j throughout. Full groups of eight columns are done here and the remaining n % 8
// bytes by FinishRowsScalar; the caller's states stay as they were.
QX_KERNEL_ENTRY uint64_t AddNoiseFourRowsSSE2(uint8_t *const rows[4], size_t n, const XorshiftState states[4],
                                              const NoiseScale &scale)
{
    // Collects one word of the four states into a vector, states[0] in the lowest lane.
    auto lane = [&](uint32_t XorshiftState::*field) {
        return _mm_setr_epi32(static_cast<int>(states[0].*field), static_cast<int>(states[1].*field),
                              static_cast<int>(states[2].*field), static_cast<int>(states[3].*field));
    };
    Lanes s{lane(&XorshiftState::x), lane(&XorshiftState::y), lane(&XorshiftState::z),
            lane(&XorshiftState::w)};
    const LevelConstants c(scale.noiseTenths);
    const __m128i bias = _mm_set1_epi16(kNoiseLevelBias);
    const __m128i zero = _mm_setzero_si128();
    __m128i squared = zero;

    size_t i = 0;
    for (; i + 8 <= n; i += 8)
    {
        // Eight steps of four lanes, as int16 pairs of steps: [step k lanes 0-3, step k+1 lanes 0-3].
        __m128i pairs[4];
        for (int k = 0; k < 4; ++k)
        {
            const __m128i even = BiasedLevels(TwelveByteSums(s, zero), c);
            const __m128i odd = BiasedLevels(TwelveByteSums(s, zero), c);
            // The bias comes off after packing: the packed values are then 16-bit levels with
            // their sign, at most 598 either way at 1000 tenths.
            pairs[k] = _mm_sub_epi16(_mm_packs_epi32(even, odd), bias);
        }
        // Transposed to eight steps of one lane per vector.
        const __m128i u0 = _mm_unpacklo_epi16(pairs[0], pairs[1]),
                      v0 = _mm_unpackhi_epi16(pairs[0], pairs[1]);
        // The same for steps 4-7. After the next interleaving, lanes01a holds steps 0-3 of lane 0
        // and then of lane 1, and lanes01b their steps 4-7.
        const __m128i u1 = _mm_unpacklo_epi16(pairs[2], pairs[3]),
                      v1 = _mm_unpackhi_epi16(pairs[2], pairs[3]);
        const __m128i lanes01a = _mm_unpacklo_epi16(u0, v0), lanes23a = _mm_unpackhi_epi16(u0, v0);
        const __m128i lanes01b = _mm_unpacklo_epi16(u1, v1), lanes23b = _mm_unpackhi_epi16(u1, v1);
        // Joining the low halves gives lane 0's eight steps in stream order, one for each byte
        // from column i on; the high halves give lane 1's.
        AddEight(rows[0] + i, _mm_unpacklo_epi64(lanes01a, lanes01b), zero, squared);
        AddEight(rows[1] + i, _mm_unpackhi_epi64(lanes01a, lanes01b), zero, squared);
        AddEight(rows[2] + i, _mm_unpacklo_epi64(lanes23a, lanes23b), zero, squared);
        AddEight(rows[3] + i, _mm_unpackhi_epi64(lanes23a, lanes23b), zero, squared);
    }

    // Each 32-bit lane takes eight squares of at most 255^2 per 8 bytes of
    // the rows: 4096 * 3 bytes give well under 2^31.
    alignas(16) uint32_t parts[4], x[4], y[4], z[4], w[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(parts), squared);
    // Stored back by word, the form FinishRowsScalar takes, to carry each stream on from byte i.
    _mm_store_si128(reinterpret_cast<__m128i *>(x), s.x);
    _mm_store_si128(reinterpret_cast<__m128i *>(y), s.y);
    _mm_store_si128(reinterpret_cast<__m128i *>(z), s.z);
    _mm_store_si128(reinterpret_cast<__m128i *>(w), s.w);
    // Widened before adding, since the four parts together could pass 32 bits.
    return static_cast<uint64_t>(parts[0]) + parts[1] + parts[2] + parts[3] +
           FinishRowsScalar(rows, 4, i, n, x, y, z, w, scale);
}

} // namespace qx::tool

#endif
