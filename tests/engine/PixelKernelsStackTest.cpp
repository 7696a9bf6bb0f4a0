// The vector kernels run correctly on Windows threads entered with any stack
// alignment the platform allows: on 32-bit Windows 4 bytes only (which some
// callers' threads have), on 64-bit Windows 16 bytes but not necessarily 32
// (so a 32-byte vector spilled with an aligned move would fault).
#if defined(_WIN32)

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <random>
#include <vector>

#include "KernelTestSupport.h"

#if defined(__i386__)
// QxCallSkewed(fn, args, count, skew) calls the cdecl function fn with `count`
// 32-bit arguments while the stack pointer at the call is `skew` bytes past a
// 16-byte boundary.
extern "C" void QxCallSkewed(const void *fn, const uintptr_t *args, uint32_t count, uint32_t skew);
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
extern "C" void QxStackProbe(uintptr_t *out);
asm(".text\n"
    ".globl _QxStackProbe\n"
    "_QxStackProbe:\n"
    "    movl 4(%esp), %eax\n"
    "    movl %esp, (%eax)\n"
    "    ret\n");

constexpr uint32_t kSkewModulus = 16;
constexpr uint32_t kSkews[] = {0, 4, 8, 12};
#elif defined(__x86_64__)
// QxCallSkewed(fn, args, count, skew) calls fn by the Windows x64 convention
// with `count` 64-bit arguments (args holds at least four) while the stack
// pointer at the call is `skew` bytes past a 32-byte boundary.
extern "C" void QxCallSkewed(const void *fn, const uintptr_t *args, uint32_t count, uint32_t skew);
asm(".text\n"
    ".globl QxCallSkewed\n"
    "QxCallSkewed:\n"
    "    pushq %rbp\n"
    "    movq %rsp, %rbp\n"
    "    pushq %rsi\n"
    "    pushq %rdi\n"
    "    pushq %rbx\n"
    "    movq %rcx, %rbx\n" // fn
    "    movq %rdx, %r10\n" // args
    "    movl %r8d, %ecx\n" // count
    // The shadow space and the stack arguments, with room to spare, in 32-byte units.
    "    leaq 63(,%rcx,8), %rax\n"
    "    andq $-32, %rax\n"
    "    andq $-32, %rsp\n"
    "    subq %rax, %rsp\n"
    "    subq $32, %rsp\n"
    "    movl %r9d, %r9d\n"
    "    addq %r9, %rsp\n"
    "    subl $4, %ecx\n"
    "    jbe 1f\n"
    "    leaq 32(%r10), %rsi\n"
    "    leaq 32(%rsp), %rdi\n"
    "    cld\n"
    "    rep movsq\n"
    "1:\n"
    "    movq (%r10), %rcx\n"
    "    movq 8(%r10), %rdx\n"
    "    movq 16(%r10), %r8\n"
    "    movq 24(%r10), %r9\n"
    "    call *%rbx\n"
    "    leaq -24(%rbp), %rsp\n"
    "    popq %rbx\n"
    "    popq %rdi\n"
    "    popq %rsi\n"
    "    popq %rbp\n"
    "    ret\n");

// QxStackProbe(out) stores its stack pointer at entry (the return address on top) in *out.
extern "C" void QxStackProbe(uintptr_t *out);
asm(".text\n"
    ".globl QxStackProbe\n"
    "QxStackProbe:\n"
    "    movq %rsp, (%rcx)\n"
    "    ret\n");

constexpr uint32_t kSkewModulus = 32;
constexpr uint32_t kSkews[] = {0, 16};
#endif

namespace qx::test
{
namespace
{

uintptr_t Word(const void *p)
{
    return reinterpret_cast<uintptr_t>(p);
}

// A 32-bit argument as the callee reads it: on x64 only the low half of its
// slot counts.
uintptr_t Word(int32_t v)
{
    return static_cast<uintptr_t>(static_cast<uint32_t>(v));
}

// Calls fn with `args`, the stack pointer at the call `skew` bytes past an
// alignment boundary.
void CallSkewed(const void *fn, std::vector<uintptr_t> args, uint32_t skew)
{
    const auto count = static_cast<uint32_t>(args.size());
    args.resize(std::max<size_t>(args.size(), 4));
    QxCallSkewed(fn, args.data(), count, skew);
}

TEST(KernelStack, TheSkewedCallEntersWithTheRequestedMisalignment)
{
    for (uint32_t skew : kSkews)
    {
        uintptr_t entry = 0;
        CallSkewed(reinterpret_cast<const void *>(&QxStackProbe), {Word(&entry)}, skew);
        EXPECT_EQ((entry + sizeof(void *)) % kSkewModulus, skew);
    }
}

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
    CallSkewed(reinterpret_cast<const void *>(run.kernels.accumulate),
               {Word(run.acc.data()), Word(run.src.data()), n, Word(kWeight), Word(kDivisor)}, run.skew);
    CallSkewed(reinterpret_cast<const void *>(run.kernels.slide),
               {Word(run.slideAcc.data()), Word(run.slot.data()), Word(run.src.data()), n, Word(-kWeight),
                Word(kWeight), Word(kDivisor)},
               run.skew);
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

    PrintLevelsRun("fast levels entered with a skewed stack", FastLevels());
    for (const PixelKernels &k : FastLevels())
    {
        for (uint32_t skew : kSkews)
        {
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
