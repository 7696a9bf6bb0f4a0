// SSE2 kernels, the x86 and x64 baseline: 16 bytes a vector, the last few bytes
// through the reference.
#include "PixelKernels.h"
#include "PixelKernelsFast.h"

#if QX_HAVE_X86_KERNELS

#include <emmintrin.h>

namespace qx
{

namespace
{

// The scale of one weight: the multiplier in every 16-bit lane and the shift
// that is left after the multiply-high of a byte held in the high half.
struct Factors
{
    __m128i multiplier;
    __m128i shift;
};

Factors FactorsFor(int32_t weight, int32_t divisor)
{
    const ContributionScale scale = ScaleForWeight(weight < 0 ? -weight : weight, divisor);
    return {_mm_set1_epi16(static_cast<short>(static_cast<uint16_t>(scale.multiplier))),
            _mm_cvtsi32_si128(scale.shift - 8)};
}

// Weight 100 without averaging contributes the source byte itself.
bool IsUnit(int32_t weight, int32_t divisor)
{
    return (weight == kMaxFastWeight || weight == -kMaxFastWeight) && divisor == 1;
}

template <bool Unit> inline __m128i Contribution(__m128i s, const Factors &f)
{
    if constexpr (Unit)
    {
        return s;
    }
    else
    {
        // Each byte in the high half of a 16-bit lane: the multiply-high gives
        // (s * multiplier) >> 8.
        const __m128i zero = _mm_setzero_si128();
        const __m128i lo = _mm_srl_epi16(_mm_mulhi_epu16(_mm_unpacklo_epi8(zero, s), f.multiplier), f.shift);
        const __m128i hi = _mm_srl_epi16(_mm_mulhi_epu16(_mm_unpackhi_epi8(zero, s), f.multiplier), f.shift);
        return _mm_packus_epi16(lo, hi);
    }
}

template <bool Adds> inline __m128i Apply(__m128i a, __m128i c)
{
    if constexpr (Adds)
        return _mm_adds_epu8(a, c);
    else
        return _mm_subs_epu8(a, c);
}

inline __m128i Load(const uint8_t *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
inline void Store(uint8_t *p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

// One vector of each operation.
template <bool Adds, bool Unit>
inline void AccumulateVector(uint8_t *acc, const uint8_t *src, const Factors &f)
{
    Store(acc, Apply<Adds>(Load(acc), Contribution<Unit>(Load(src), f)));
}

template <bool RemoveAdds, bool AddAdds, bool Unit>
inline void SlideVector(uint8_t *acc, uint8_t *slot, const uint8_t *src, const Factors &remove,
                        const Factors &add)
{
    const __m128i incoming = Load(src);
    __m128i a = Apply<RemoveAdds>(Load(acc), Contribution<Unit>(Load(slot), remove));
    a = Apply<AddAdds>(a, Contribution<Unit>(incoming, add));
    Store(acc, a);
    Store(slot, incoming);
}

// Each loop returns how many bytes it did: whole vectors only. Two vectors a
// turn halve the loop overhead, which otherwise limits the plain add.
template <bool Adds, bool Unit>
size_t AccumulateVectors(uint8_t *acc, const uint8_t *src, size_t n, const Factors &f)
{
    constexpr size_t kStep = 16;
    size_t i = 0;
    for (; i + 2 * kStep <= n; i += 2 * kStep)
    {
        AccumulateVector<Adds, Unit>(acc + i, src + i, f);
        AccumulateVector<Adds, Unit>(acc + i + kStep, src + i + kStep, f);
    }
    if (i + kStep <= n)
    {
        AccumulateVector<Adds, Unit>(acc + i, src + i, f);
        i += kStep;
    }
    return i;
}

template <bool RemoveAdds, bool AddAdds, bool Unit>
size_t SlideVectors(uint8_t *acc, uint8_t *slot, const uint8_t *src, size_t n, const Factors &remove,
                    const Factors &add)
{
    constexpr size_t kStep = 16;
    size_t i = 0;
    for (; i + 2 * kStep <= n; i += 2 * kStep)
    {
        SlideVector<RemoveAdds, AddAdds, Unit>(acc + i, slot + i, src + i, remove, add);
        SlideVector<RemoveAdds, AddAdds, Unit>(acc + i + kStep, slot + i + kStep, src + i + kStep, remove,
                                               add);
    }
    if (i + kStep <= n)
    {
        SlideVector<RemoveAdds, AddAdds, Unit>(acc + i, slot + i, src + i, remove, add);
        i += kStep;
    }
    return i;
}

template <bool RemoveAdds, bool AddAdds>
size_t SlideBody(uint8_t *acc, uint8_t *slot, const uint8_t *src, size_t n, bool unit, const Factors &remove,
                 const Factors &add)
{
    return unit ? SlideVectors<RemoveAdds, AddAdds, true>(acc, slot, src, n, remove, add)
                : SlideVectors<RemoveAdds, AddAdds, false>(acc, slot, src, n, remove, add);
}

} // namespace

QX_KERNEL_ENTRY void AccumulateFrameSSE2(uint8_t *acc, const uint8_t *src, size_t n, int32_t weight,
                                         int32_t divisor)
{
    if (!FastKernelsCover(weight, divisor))
    {
        AccumulateFrameScalar(acc, src, n, weight, divisor);
        return;
    }
    if (weight == 0)
        return;
    const Factors f = FactorsFor(weight, divisor);
    size_t done;
    if (IsUnit(weight, divisor))
        done = weight > 0 ? AccumulateVectors<true, true>(acc, src, n, f)
                          : AccumulateVectors<false, true>(acc, src, n, f);
    else
        done = weight > 0 ? AccumulateVectors<true, false>(acc, src, n, f)
                          : AccumulateVectors<false, false>(acc, src, n, f);
    AccumulateFrameScalar(acc + done, src + done, n - done, weight, divisor);
}

QX_KERNEL_ENTRY void SlideFrameSSE2(uint8_t *acc, uint8_t *slot, const uint8_t *src, size_t n,
                                    int32_t removeWeight, int32_t addWeight, int32_t divisor)
{
    if (!FastKernelsCover(removeWeight, divisor) || !FastKernelsCover(addWeight, divisor))
    {
        SlideFrameScalar(acc, slot, src, n, removeWeight, addWeight, divisor);
        return;
    }
    const Factors remove = FactorsFor(removeWeight, divisor);
    const Factors add = FactorsFor(addWeight, divisor);
    const bool unit = IsUnit(removeWeight, divisor) && IsUnit(addWeight, divisor);
    // A zero weight contributes nothing either way; it takes the adding form.
    size_t done;
    if (removeWeight >= 0)
        done = addWeight >= 0 ? SlideBody<true, true>(acc, slot, src, n, unit, remove, add)
                              : SlideBody<true, false>(acc, slot, src, n, unit, remove, add);
    else
        done = addWeight >= 0 ? SlideBody<false, true>(acc, slot, src, n, unit, remove, add)
                              : SlideBody<false, false>(acc, slot, src, n, unit, remove, add);
    SlideFrameScalar(acc + done, slot + done, src + done, n - done, removeWeight, addWeight, divisor);
}

} // namespace qx

#endif
