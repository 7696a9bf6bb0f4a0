// The vector kernels run correctly on Windows threads, and on 32-bit Windows
// also when entered with a stack aligned to 4 bytes only (which the platform
// allows and some callers' threads do).
#if defined(_WIN32)

#include <gtest/gtest.h>

#include <windows.h>

#include <random>

#include "KernelTestSupport.h"

#if defined(__i386__)
// QxCallSkewed(fn, args, count, skew) calls the cdecl function fn with `count`
// 32-bit arguments while the stack pointer at the call is `skew` bytes past a
// 16-byte boundary.
extern "C" void QxCallSkewed(const void *fn, const uint32_t *args, uint32_t count, uint32_t skew);
asm(".text\n"
    ".globl _QxCallSkewed\n"
    "_QxCallSkewed:\n"
    "    pushl %ebp\n"
    "    movl %esp, %ebp\n"
    "    pushl %esi\n"
    "    pushl %edi\n"
    "    movl 12(%ebp), %esi\n"
    "    movl 16(%ebp), %ecx\n"
    "    leal 15(,%ecx,4), %edx\n"
    "    andl $-16, %edx\n"
    "    andl $-16, %esp\n"
    "    subl %edx, %esp\n"
    "    subl $16, %esp\n"
    "    addl 20(%ebp), %esp\n"
    "    movl %esp, %edi\n"
    "    cld\n"
    "    rep movsl\n"
    "    call *8(%ebp)\n"
    "    leal -8(%ebp), %esp\n"
    "    popl %edi\n"
    "    popl %esi\n"
    "    popl %ebp\n"
    "    ret\n");

// QxStackProbe(out) stores its stack pointer at entry (the return address on top) in *out.
extern "C" void QxStackProbe(uint32_t *out);
asm(".text\n"
    ".globl _QxStackProbe\n"
    "_QxStackProbe:\n"
    "    movl 4(%esp), %eax\n"
    "    movl %esp, (%eax)\n"
    "    ret\n");
#endif

namespace qx::test {
namespace {

#if defined(__i386__)
uint32_t Word(const void *p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

uint32_t Word(int32_t v)
{
    return static_cast<uint32_t>(v);
}

TEST(KernelStack, TheSkewedCallEntersWithTheRequestedMisalignment)
{
    for (uint32_t skew : {0u, 4u, 8u, 12u}) {
        uint32_t entry = 0;
        const uint32_t args[] = {Word(&entry)};
        QxCallSkewed(reinterpret_cast<const void *>(&QxStackProbe), args, 1, skew);
        EXPECT_EQ((entry + 4) % 16, skew);
    }
}
#endif

// What one thread computes and how it compares with the reference.
struct KernelRun
{
    PixelKernels kernels{};
    uint32_t skew = 0;
    Bytes acc, slideAcc, slot, src;
};

constexpr int32_t kWeight = 37;
constexpr int32_t kDivisor = 7;

void RunKernels(KernelRun &run)
{
    const size_t n = run.src.size();
#if defined(__i386__)
    const uint32_t accumulateArgs[] = {Word(run.acc.data()), Word(run.src.data()), static_cast<uint32_t>(n),
                                       Word(kWeight), Word(kDivisor)};
    QxCallSkewed(reinterpret_cast<const void *>(run.kernels.accumulate), accumulateArgs, 5, run.skew);
    const uint32_t slideArgs[] = {Word(run.slideAcc.data()),
                                  Word(run.slot.data()),
                                  Word(run.src.data()),
                                  static_cast<uint32_t>(n),
                                  Word(-kWeight),
                                  Word(kWeight),
                                  Word(kDivisor)};
    QxCallSkewed(reinterpret_cast<const void *>(run.kernels.slide), slideArgs, 7, run.skew);
#else
    run.kernels.accumulate(run.acc.data(), run.src.data(), n, kWeight, kDivisor);
    run.kernels.slide(run.slideAcc.data(), run.slot.data(), run.src.data(), n, -kWeight, kWeight, kDivisor);
#endif
}

DWORD WINAPI KernelThread(void *parameter)
{
    RunKernels(*static_cast<KernelRun *>(parameter));
    return 0;
}

TEST(KernelStack, FastKernelsGiveTheReferenceBytesOnWindowsThreadsWithAnyStackAlignment)
{
    std::mt19937 rng(5);
    const size_t n = 4099;
    const Bytes acc = RandomBytes(rng, n), slot = RandomBytes(rng, n), src = RandomBytes(rng, n);
    Bytes expectedAcc = acc;
    AccumulateFrameScalar(expectedAcc.data(), src.data(), n, kWeight, kDivisor);
    Bytes expectedSlideAcc = acc, expectedSlot = slot;
    SlideFrameScalar(expectedSlideAcc.data(), expectedSlot.data(), src.data(), n, -kWeight, kWeight,
                     kDivisor);

#if defined(__i386__)
    const uint32_t skews[] = {0, 4, 8, 12};
#else
    const uint32_t skews[] = {0};
#endif
    for (const PixelKernels &k : FastLevels()) {
        for (uint32_t skew : skews) {
            SCOPED_TRACE(testing::Message() << LevelName(k.level) << ", stack skew " << skew);
            KernelRun run{k, skew, acc, acc, slot, src};
            HANDLE thread = CreateThread(nullptr, 0, KernelThread, &run, 0, nullptr);
            ASSERT_NE(thread, nullptr);
            ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
            DWORD code = 1;
            GetExitCodeThread(thread, &code);
            CloseHandle(thread);
            EXPECT_EQ(code, 0u);
            EXPECT_TRUE(run.acc == expectedAcc);
            EXPECT_TRUE(run.slideAcc == expectedSlideAcc);
            EXPECT_TRUE(run.slot == expectedSlot);
            EXPECT_TRUE(run.src == src);
        }
    }
}

} // namespace
} // namespace qx::test

#endif
