// A module with three hand-written functions that move a 32-byte register to
// and from the stack with aligned moves, for the check of the shipped x64
// binaries to prove itself on: one through a stack that is only 16-byte
// aligned (unsafe, two moves), one through a stack pointer realigned to 32
// bytes (safe), one through the frame pointer of a realigned function
// (unsafe, one move).
#if defined(__x86_64__)
asm(".text\n"
    ".globl QxFixtureUnaligned\n"
    ".seh_proc QxFixtureUnaligned\n"
    "QxFixtureUnaligned:\n"
    "    subq $72, %rsp\n"
    "    .seh_stackalloc 72\n"
    "    .seh_endprologue\n"
    "    vmovdqa %ymm0, 32(%rsp)\n"
    "    vmovaps 32(%rsp), %ymm0\n"
    "    addq $72, %rsp\n"
    "    ret\n"
    ".seh_endproc\n"

    ".globl QxFixtureRealigned\n"
    ".seh_proc QxFixtureRealigned\n"
    "QxFixtureRealigned:\n"
    "    pushq %rbp\n"
    "    .seh_pushreg %rbp\n"
    "    movq %rsp, %rbp\n"
    "    .seh_setframe %rbp, 0\n"
    "    .seh_endprologue\n"
    "    andq $-32, %rsp\n"
    "    subq $64, %rsp\n"
    "    vmovdqa %ymm0, (%rsp)\n"
    "    vmovdqa 32(%rsp), %ymm1\n"
    "    movq %rbp, %rsp\n"
    "    popq %rbp\n"
    "    ret\n"
    ".seh_endproc\n"

    ".globl QxFixtureFramePointer\n"
    ".seh_proc QxFixtureFramePointer\n"
    "QxFixtureFramePointer:\n"
    "    pushq %rbp\n"
    "    .seh_pushreg %rbp\n"
    "    movq %rsp, %rbp\n"
    "    .seh_setframe %rbp, 0\n"
    "    .seh_endprologue\n"
    "    andq $-32, %rsp\n"
    "    subq $64, %rsp\n"
    "    vmovapd %ymm2, -40(%rbp)\n"
    "    movq %rbp, %rsp\n"
    "    popq %rbp\n"
    "    ret\n"
    ".seh_endproc\n");
#endif
