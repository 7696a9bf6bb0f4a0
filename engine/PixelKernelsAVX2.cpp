// AVX2 kernels, chosen at run time when the CPU has AVX2: 32 bytes a vector, the
// last few bytes through the reference. Only these functions are built for
// AVX2 (by attribute, not by file flags), so no inline code shared with other
// files can come out as AVX2 instructions.
#include "PixelKernels.h"
#include "PixelKernelsFast.h"

#include <cstdint>

#if QX_HAVE_X86_KERNELS

#include <immintrin.h>

#define QX_AVX2 __attribute__((target("avx2")))

namespace qx
{

namespace
{

// The scale of one weight: the multiplier in every 16-bit lane and the shift
// that is left after the multiply-high of a byte held in the high half.
struct Factors
{
    __m256i multiplier;
    __m128i shift;
};

QX_AVX2 Factors FactorsFor(int32_t weight, int32_t divisor)
{
    const ContributionScale scale = ScaleForWeight(weight < 0 ? -weight : weight, divisor);
    return {_mm256_set1_epi16(static_cast<short>(static_cast<uint16_t>(scale.multiplier))),
            _mm_cvtsi32_si128(scale.shift - 8)};
}

// Weight 100 without averaging contributes the source byte itself.
QX_AVX2 bool IsUnit(int32_t weight, int32_t divisor)
{
    return (weight == kMaxFastWeight || weight == -kMaxFastWeight) && divisor == 1;
}

template <bool Unit> QX_AVX2 inline __m256i Contribution(__m256i s, const Factors &f)
{
    if constexpr (Unit)
    {
        return s;
    }
    else
    {
        // Each byte in the high half of a 16-bit lane: the multiply-high gives
        // (s * multiplier) >> 8.
        const __m256i zero = _mm256_setzero_si256();
        const __m256i lo =
            _mm256_srl_epi16(_mm256_mulhi_epu16(_mm256_unpacklo_epi8(zero, s), f.multiplier), f.shift);
        const __m256i hi =
            _mm256_srl_epi16(_mm256_mulhi_epu16(_mm256_unpackhi_epi8(zero, s), f.multiplier), f.shift);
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

// One vector of each operation.
template <bool Adds, bool Unit>
QX_AVX2 inline void AccumulateVector(uint8_t *dst, const uint8_t *acc, const uint8_t *src, const Factors &f)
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
QX_AVX2 inline void SlideVector(uint8_t *acc, uint8_t *slot, const uint8_t *src, uint8_t *out,
                                const Factors &remove, const Factors &add)
{
    const __m256i incoming = Load(src);
    __m256i a = Apply<RemoveAdds>(Load(acc), Contribution<Unit>(Load(slot), remove));
    a = Apply<AddAdds>(a, Contribution<Unit>(incoming, add));
    Store(acc, a);
    Store(slot, incoming);
    if constexpr (Out == kStoreOutput)
        Store(out, a);
    else if constexpr (Out == kStreamOutput)
        _mm256_stream_si256(reinterpret_cast<__m256i *>(out), a);
}

// Each loop returns how many bytes it did: whole vectors only. Two vectors a
// turn halve the loop overhead, which otherwise limits the plain add.
template <bool Adds, bool Unit>
QX_AVX2 size_t AccumulateVectors(uint8_t *dst, const uint8_t *acc, const uint8_t *src, size_t n,
                                 const Factors &f)
{
    constexpr size_t kStep = 32;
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
QX_AVX2 size_t SlideVectors(uint8_t *acc, uint8_t *slot, const uint8_t *src, uint8_t *out, size_t n,
                            const Factors &remove, const Factors &add)
{
    constexpr size_t kStep = 32;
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
QX_AVX2 size_t SlideBody(uint8_t *acc, uint8_t *slot, const uint8_t *src, uint8_t *out, size_t n, bool unit,
                         const Factors &remove, const Factors &add)
{
    return unit ? SlideVectors<RemoveAdds, AddAdds, true, Out>(acc, slot, src, out, n, remove, add)
                : SlideVectors<RemoveAdds, AddAdds, false, Out>(acc, slot, src, out, n, remove, add);
}

// The vector part of an accumulation into `dst` (which may be `acc`); returns
// the bytes done.
QX_AVX2 size_t AccumulateBody(uint8_t *dst, const uint8_t *acc, const uint8_t *src, size_t n, int32_t weight,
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
QX_AVX2 size_t SlideSteps(uint8_t *acc, uint8_t *slot, const uint8_t *src, uint8_t *out, size_t n,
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

QX_KERNEL_ENTRY QX_AVX2 void AccumulateFrameAVX2(uint8_t *acc, const uint8_t *src, size_t n, int32_t weight,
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

QX_KERNEL_ENTRY QX_AVX2 void AccumulateFrameToAVX2(uint8_t *out, const uint8_t *acc, const uint8_t *src,
                                                   size_t n, int32_t weight, int32_t divisor)
{
    if (!FastKernelsCover(weight, divisor) || weight == 0)
    {
        AccumulateFrameToScalar(out, acc, src, n, weight, divisor);
        return;
    }
    const size_t done = AccumulateBody(out, acc, src, n, weight, divisor);
    AccumulateFrameToScalar(out + done, acc + done, src + done, n - done, weight, divisor);
}

QX_KERNEL_ENTRY QX_AVX2 void SlideFrameAVX2(uint8_t *acc, uint8_t *slot, const uint8_t *src, size_t n,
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

QX_KERNEL_ENTRY QX_AVX2 void SlideFrameToAVX2(uint8_t *acc, uint8_t *slot, const uint8_t *src, uint8_t *out,
                                              size_t n, int32_t removeWeight, int32_t addWeight,
                                              int32_t divisor)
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

QX_KERNEL_ENTRY QX_AVX2 void SlideFrameToStreamAVX2(uint8_t *acc, uint8_t *slot, const uint8_t *src,
                                                    uint8_t *out, size_t n, int32_t removeWeight,
                                                    int32_t addWeight, int32_t divisor)
{
    if (!FastKernelsCover(removeWeight, divisor) || !FastKernelsCover(addWeight, divisor))
    {
        SlideFrameToScalar(acc, slot, src, out, n, removeWeight, addWeight, divisor);
        return;
    }
    // The bytes before the output's first vector boundary go through the
    // reference: the streaming stores need whole aligned vectors.
    size_t head = (32 - reinterpret_cast<uintptr_t>(out) % 32) % 32;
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
