// SSE2 kernels, the x86 and x64 baseline: 16 bytes a vector, the last few bytes
// through the reference.
#include "PixelKernels.h"
#include "PixelKernelsFast.h"

#include <cstdint>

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
inline void AccumulateVector(uint8_t *dst, const uint8_t *acc, const uint8_t *src, const Factors &f)
{
    Store(dst, Apply<Adds>(Load(acc), Contribution<Unit>(Load(src), f)));
}

// Where a sliding step puts the new sum besides the accumulator: nowhere,
// into an output buffer, or into an aligned output buffer with stores that
// bypass the cache (for frames far larger than it, which the cache would only
// pass through on their way to memory).
enum OutMode
{
    kNoOutput,
    kStoreOutput,
    kStreamOutput,
};

template <bool RemoveAdds, bool AddAdds, bool Unit, int Out>
inline void SlideVector(uint8_t *acc, uint8_t *slot, const uint8_t *src, uint8_t *out, const Factors &remove,
                        const Factors &add)
{
    const __m128i incoming = Load(src);
    __m128i a = Apply<RemoveAdds>(Load(acc), Contribution<Unit>(Load(slot), remove));
    a = Apply<AddAdds>(a, Contribution<Unit>(incoming, add));
    Store(acc, a);
    Store(slot, incoming);
    if constexpr (Out == kStoreOutput)
        Store(out, a);
    else if constexpr (Out == kStreamOutput)
        _mm_stream_si128(reinterpret_cast<__m128i *>(out), a);
}

// Each loop returns how many bytes it did: whole vectors only. Two vectors a
// turn halve the loop overhead, which otherwise limits the plain add.
template <bool Adds, bool Unit>
size_t AccumulateVectors(uint8_t *dst, const uint8_t *acc, const uint8_t *src, size_t n, const Factors &f)
{
    constexpr size_t kStep = 16;
    size_t i = 0;
    for (; i + 2 * kStep <= n; i += 2 * kStep)
    {
        AccumulateVector<Adds, Unit>(dst + i, acc + i, src + i, f);
        AccumulateVector<Adds, Unit>(dst + i + kStep, acc + i + kStep, src + i + kStep, f);
    }
    if (i + kStep <= n)
    {
        AccumulateVector<Adds, Unit>(dst + i, acc + i, src + i, f);
        i += kStep;
    }
    return i;
}

template <bool RemoveAdds, bool AddAdds, bool Unit, int Out>
size_t SlideVectors(uint8_t *acc, uint8_t *slot, const uint8_t *src, uint8_t *out, size_t n,
                    const Factors &remove, const Factors &add)
{
    constexpr size_t kStep = 16;
    size_t i = 0;
    for (; i + 2 * kStep <= n; i += 2 * kStep)
    {
        SlideVector<RemoveAdds, AddAdds, Unit, Out>(acc + i, slot + i, src + i, out + i, remove, add);
        SlideVector<RemoveAdds, AddAdds, Unit, Out>(acc + i + kStep, slot + i + kStep, src + i + kStep,
                                                    out + i + kStep, remove, add);
    }
    if (i + kStep <= n)
    {
        SlideVector<RemoveAdds, AddAdds, Unit, Out>(acc + i, slot + i, src + i, out + i, remove, add);
        i += kStep;
    }
    return i;
}

template <bool RemoveAdds, bool AddAdds, int Out>
size_t SlideBody(uint8_t *acc, uint8_t *slot, const uint8_t *src, uint8_t *out, size_t n, bool unit,
                 const Factors &remove, const Factors &add)
{
    return unit ? SlideVectors<RemoveAdds, AddAdds, true, Out>(acc, slot, src, out, n, remove, add)
                : SlideVectors<RemoveAdds, AddAdds, false, Out>(acc, slot, src, out, n, remove, add);
}

// The vector part of an accumulation into `dst` (which may be `acc`); returns
// the bytes done.
size_t AccumulateBody(uint8_t *dst, const uint8_t *acc, const uint8_t *src, size_t n, int32_t weight,
                      int32_t divisor)
{
    const Factors f = FactorsFor(weight, divisor);
    if (IsUnit(weight, divisor))
        return weight > 0 ? AccumulateVectors<true, true>(dst, acc, src, n, f)
                          : AccumulateVectors<false, true>(dst, acc, src, n, f);
    return weight > 0 ? AccumulateVectors<true, false>(dst, acc, src, n, f)
                      : AccumulateVectors<false, false>(dst, acc, src, n, f);
}

// The vector part of a sliding step, with or without the output copy.
template <int Out>
size_t SlideSteps(uint8_t *acc, uint8_t *slot, const uint8_t *src, uint8_t *out, size_t n,
                  int32_t removeWeight, int32_t addWeight, int32_t divisor)
{
    const Factors remove = FactorsFor(removeWeight, divisor);
    const Factors add = FactorsFor(addWeight, divisor);
    const bool unit = IsUnit(removeWeight, divisor) && IsUnit(addWeight, divisor);
    // A zero weight contributes nothing either way; it takes the adding form.
    if (removeWeight >= 0)
        return addWeight >= 0 ? SlideBody<true, true, Out>(acc, slot, src, out, n, unit, remove, add)
                              : SlideBody<true, false, Out>(acc, slot, src, out, n, unit, remove, add);
    return addWeight >= 0 ? SlideBody<false, true, Out>(acc, slot, src, out, n, unit, remove, add)
                          : SlideBody<false, false, Out>(acc, slot, src, out, n, unit, remove, add);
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
    const size_t done = AccumulateBody(acc, acc, src, n, weight, divisor);
    AccumulateFrameScalar(acc + done, src + done, n - done, weight, divisor);
}

QX_KERNEL_ENTRY void AccumulateFrameToSSE2(uint8_t *out, const uint8_t *acc, const uint8_t *src, size_t n,
                                           int32_t weight, int32_t divisor)
{
    if (!FastKernelsCover(weight, divisor) || weight == 0)
    {
        AccumulateFrameToScalar(out, acc, src, n, weight, divisor);
        return;
    }
    const size_t done = AccumulateBody(out, acc, src, n, weight, divisor);
    AccumulateFrameToScalar(out + done, acc + done, src + done, n - done, weight, divisor);
}

QX_KERNEL_ENTRY void SlideFrameSSE2(uint8_t *acc, uint8_t *slot, const uint8_t *src, size_t n,
                                    int32_t removeWeight, int32_t addWeight, int32_t divisor)
{
    if (!FastKernelsCover(removeWeight, divisor) || !FastKernelsCover(addWeight, divisor))
    {
        SlideFrameScalar(acc, slot, src, n, removeWeight, addWeight, divisor);
        return;
    }
    const size_t done = SlideSteps<kNoOutput>(acc, slot, src, acc, n, removeWeight, addWeight, divisor);
    SlideFrameScalar(acc + done, slot + done, src + done, n - done, removeWeight, addWeight, divisor);
}

QX_KERNEL_ENTRY void SlideFrameToSSE2(uint8_t *acc, uint8_t *slot, const uint8_t *src, uint8_t *out, size_t n,
                                      int32_t removeWeight, int32_t addWeight, int32_t divisor)
{
    if (!FastKernelsCover(removeWeight, divisor) || !FastKernelsCover(addWeight, divisor))
    {
        SlideFrameToScalar(acc, slot, src, out, n, removeWeight, addWeight, divisor);
        return;
    }
    const size_t done = SlideSteps<kStoreOutput>(acc, slot, src, out, n, removeWeight, addWeight, divisor);
    SlideFrameToScalar(acc + done, slot + done, src + done, out + done, n - done, removeWeight, addWeight,
                       divisor);
}

QX_KERNEL_ENTRY void SlideFrameToStreamSSE2(uint8_t *acc, uint8_t *slot, const uint8_t *src, uint8_t *out,
                                            size_t n, int32_t removeWeight, int32_t addWeight,
                                            int32_t divisor)
{
    if (!FastKernelsCover(removeWeight, divisor) || !FastKernelsCover(addWeight, divisor))
    {
        SlideFrameToScalar(acc, slot, src, out, n, removeWeight, addWeight, divisor);
        return;
    }
    // The bytes before the output's first vector boundary go through the
    // reference: the streaming stores need whole aligned vectors.
    size_t head = (16 - reinterpret_cast<uintptr_t>(out) % 16) % 16;
    if (head > n)
        head = n;
    SlideFrameToScalar(acc, slot, src, out, head, removeWeight, addWeight, divisor);
    const size_t done = head + SlideSteps<kStreamOutput>(acc + head, slot + head, src + head, out + head,
                                                         n - head, removeWeight, addWeight, divisor);
    SlideFrameToScalar(acc + done, slot + done, src + done, out + done, n - done, removeWeight, addWeight,
                       divisor);
    // The streamed bytes are visible to the thread that takes the frame next.
    _mm_sfence();
}

} // namespace qx

#endif
