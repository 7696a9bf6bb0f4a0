// AVX2 kernels, chosen at run time when the CPU has AVX2: 32 bytes a step, the
// last few bytes through the reference. Only these functions are built for
// AVX2 (by attribute, not by file flags), so no inline code shared with other
// files can come out as AVX2 instructions.
#include "PixelKernels.h"
#include "PixelKernelsFast.h"

#if QX_HAVE_X86_KERNELS

#include <immintrin.h>

#define QX_AVX2 __attribute__((target("avx2")))

namespace qx {

namespace {

// How the contribution of a source byte is formed: the byte itself (|w| is
// 100 and there is no averaging), its percentage, or the percentage divided
// by the frame count.
enum class Scale
{
    Unit,
    Percent,
    Averaged,
};

QX_AVX2 Scale ScaleFor(int32_t removeMagnitude, int32_t addMagnitude, int32_t divisor)
{
    if (divisor > 1)
        return Scale::Averaged;
    return (removeMagnitude == kMaxFastWeight && addMagnitude == kMaxFastWeight) ? Scale::Unit
                                                                                 : Scale::Percent;
}

QX_AVX2 __m256i Splat16(uint32_t value)
{
    return _mm256_set1_epi16(static_cast<short>(static_cast<uint16_t>(value)));
}

// The multipliers of one weight: |w| and ceil(65536 / N) in every 16-bit lane.
struct Factors
{
    __m256i magnitude;
    __m256i divisor;
};

QX_AVX2 Factors FactorsFor(int32_t weight, int32_t divisor)
{
    const uint32_t magnitude = static_cast<uint32_t>(weight < 0 ? -weight : weight);
    return {Splat16(magnitude), Splat16(divisor > 1 ? DivisorMultiplier(divisor) : 0)};
}

template <Scale S> QX_AVX2 inline __m256i ScaleHalf(__m256i x, const Factors &f)
{
    x = _mm256_mullo_epi16(x, f.magnitude);
    x = _mm256_srli_epi16(_mm256_mulhi_epu16(x, Splat16(kPercentMultiplier)), kPercentShift - 16);
    if constexpr (S == Scale::Averaged)
        x = _mm256_mulhi_epu16(x, f.divisor);
    return x;
}

template <Scale S> QX_AVX2 inline __m256i Contribution(__m256i s, const Factors &f)
{
    if constexpr (S == Scale::Unit) {
        return s;
    } else {
        const __m256i zero = _mm256_setzero_si256();
        const __m256i lo = ScaleHalf<S>(_mm256_unpacklo_epi8(s, zero), f);
        const __m256i hi = ScaleHalf<S>(_mm256_unpackhi_epi8(s, zero), f);
        return _mm256_packus_epi16(lo, hi);
    }
}

template <bool Adds> QX_AVX2 inline __m256i Apply(__m256i a, __m256i c)
{
    if constexpr (Adds)
        return _mm256_adds_epu8(a, c);
    else
        return _mm256_subs_epu8(a, c);
}

QX_AVX2 inline __m256i Load(const uint8_t *p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}
QX_AVX2 inline void Store(uint8_t *p, __m256i v)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
}

// Each loop returns how many bytes it did: whole vectors only.
template <bool Adds, Scale S>
QX_AVX2 size_t AccumulateVectors(uint8_t *acc, const uint8_t *src, size_t n, const Factors &f)
{
    size_t i = 0;
    for (; i + 32 <= n; i += 32)
        Store(acc + i, Apply<Adds>(Load(acc + i), Contribution<S>(Load(src + i), f)));
    return i;
}

template <bool Adds>
QX_AVX2 size_t AccumulateBody(uint8_t *acc, const uint8_t *src, size_t n, Scale scale, const Factors &f)
{
    switch (scale) {
    case Scale::Unit:
        return AccumulateVectors<Adds, Scale::Unit>(acc, src, n, f);
    case Scale::Percent:
        return AccumulateVectors<Adds, Scale::Percent>(acc, src, n, f);
    case Scale::Averaged:
        break;
    }
    return AccumulateVectors<Adds, Scale::Averaged>(acc, src, n, f);
}

template <bool RemoveAdds, bool AddAdds, Scale S>
QX_AVX2 size_t SlideVectors(uint8_t *acc, uint8_t *slot, const uint8_t *src, size_t n, const Factors &remove,
                            const Factors &add)
{
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i incoming = Load(src + i);
        __m256i a = Apply<RemoveAdds>(Load(acc + i), Contribution<S>(Load(slot + i), remove));
        a = Apply<AddAdds>(a, Contribution<S>(incoming, add));
        Store(acc + i, a);
        Store(slot + i, incoming);
    }
    return i;
}

template <bool RemoveAdds, bool AddAdds>
QX_AVX2 size_t SlideBody(uint8_t *acc, uint8_t *slot, const uint8_t *src, size_t n, Scale scale,
                         const Factors &remove, const Factors &add)
{
    switch (scale) {
    case Scale::Unit:
        return SlideVectors<RemoveAdds, AddAdds, Scale::Unit>(acc, slot, src, n, remove, add);
    case Scale::Percent:
        return SlideVectors<RemoveAdds, AddAdds, Scale::Percent>(acc, slot, src, n, remove, add);
    case Scale::Averaged:
        break;
    }
    return SlideVectors<RemoveAdds, AddAdds, Scale::Averaged>(acc, slot, src, n, remove, add);
}

} // namespace

QX_KERNEL_ENTRY QX_AVX2 void AccumulateFrameAVX2(uint8_t *acc, const uint8_t *src, size_t n, int32_t weight,
                                                 int32_t divisor)
{
    if (!FastKernelsCover(weight, divisor)) {
        AccumulateFrameScalar(acc, src, n, weight, divisor);
        return;
    }
    if (weight == 0)
        return;
    const Factors f = FactorsFor(weight, divisor);
    const Scale scale = ScaleFor(weight < 0 ? -weight : weight, kMaxFastWeight, divisor);
    const size_t done = weight > 0 ? AccumulateBody<true>(acc, src, n, scale, f)
                                   : AccumulateBody<false>(acc, src, n, scale, f);
    AccumulateFrameScalar(acc + done, src + done, n - done, weight, divisor);
}

QX_KERNEL_ENTRY QX_AVX2 void SlideFrameAVX2(uint8_t *acc, uint8_t *slot, const uint8_t *src, size_t n,
                                            int32_t removeWeight, int32_t addWeight, int32_t divisor)
{
    if (!FastKernelsCover(removeWeight, divisor) || !FastKernelsCover(addWeight, divisor)) {
        SlideFrameScalar(acc, slot, src, n, removeWeight, addWeight, divisor);
        return;
    }
    const Factors remove = FactorsFor(removeWeight, divisor);
    const Factors add = FactorsFor(addWeight, divisor);
    const Scale scale = ScaleFor(removeWeight < 0 ? -removeWeight : removeWeight,
                                 addWeight < 0 ? -addWeight : addWeight, divisor);
    // A zero weight contributes nothing either way; it takes the adding form.
    const bool removeAdds = removeWeight >= 0;
    const bool addAdds = addWeight >= 0;
    size_t done;
    if (removeAdds)
        done = addAdds ? SlideBody<true, true>(acc, slot, src, n, scale, remove, add)
                       : SlideBody<true, false>(acc, slot, src, n, scale, remove, add);
    else
        done = addAdds ? SlideBody<false, true>(acc, slot, src, n, scale, remove, add)
                       : SlideBody<false, false>(acc, slot, src, n, scale, remove, add);
    SlideFrameScalar(acc + done, slot + done, src + done, n - done, removeWeight, addWeight, divisor);
}

} // namespace qx

#endif
