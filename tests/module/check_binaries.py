#!/usr/bin/env python3
"""Checks of the shipped binaries as files, with the toolchain's objdump.

  check_binaries.py imports OBJDUMP MODULE.dll PROGRAM.exe...
      every binary imports system DLLs only; the DLL exports exactly the four
      COM server functions, by their plain names
  check_binaries.py avx2-stack OBJDUMP FIXTURE.dll BINARY...
      no 32-byte register is moved to or from the stack with an instruction that
      needs a 32-byte aligned address, unless the function realigned its stack
      pointer to 32 bytes and the move goes through it (a 64-bit Windows stack
      is only 16-byte aligned); the fixture shows that the check finds such moves
"""
import re
import subprocess
import sys

# What Windows itself provides; the runtime is linked statically, so nothing
# else (no libstdc++, libgcc or libwinpthread) may appear.
SYSTEM_DLLS = {
    "advapi32.dll", "bcrypt.dll", "comctl32.dll", "comdlg32.dll", "gdi32.dll", "kernel32.dll", "msvcrt.dll",
    "ole32.dll", "oleaut32.dll", "quartz.dll", "shell32.dll", "shlwapi.dll", "user32.dll",
    "version.dll", "windowscodecs.dll", "winmm.dll",
}
COM_SERVER_EXPORTS = ["DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer", "DllUnregisterServer"]

# Moves whose memory operand must be aligned to the operand size.
ALIGNED_MOVES = re.compile(r"^(vmovdqa|vmovdqa32|vmovdqa64|vmovaps|vmovapd|vmovntdq|vmovntdqa|vmovntps|vmovntpd)$")


def objdump(tool, *args):
    return subprocess.run([tool, *args], check=True, capture_output=True, text=True).stdout


def imported_dlls(tool, path):
    return [m.group(1) for m in re.finditer(r"DLL Name: (\S+)", objdump(tool, "-p", path))]


def exported_names(tool, path):
    text = objdump(tool, "-p", path)
    table = re.search(r"\[Ordinal/Name Pointer\] Table\n(.*?)\n\n", text, re.S)
    if not table:
        return []
    return [line.split("]", 1)[1].strip() for line in table.group(1).splitlines() if "]" in line]


def check_imports(tool, dll, programs):
    failures = []
    for path in [dll, *programs]:
        names = imported_dlls(tool, path)
        print(f"{path}: imports {', '.join(names)}")
        others = [n for n in names if n.lower() not in SYSTEM_DLLS]
        if not names:
            failures.append(f"{path}: no imports found (not a PE file?)")
        if others:
            failures.append(f"{path}: imports DLLs that are not part of Windows: {', '.join(others)}")
    exports = exported_names(tool, dll)
    print(f"{dll}: exports {', '.join(exports)}")
    if sorted(exports) != COM_SERVER_EXPORTS:
        failures.append(f"{dll}: exports {exports}, expected exactly {COM_SERVER_EXPORTS}")
    return failures


def function_table(tool, path):
    """(begin, end) of every function with unwind data, from the .pdata section."""
    text = objdump(tool, "-p", path)
    start = text.find("The Function Table")
    ranges = []
    for line in text[start:].splitlines()[2:]:
        m = re.match(r"\s*[0-9a-f]+:\s+([0-9a-f]+) ([0-9a-f]+) [0-9a-f]+", line)
        if not m:
            break
        ranges.append((int(m.group(1), 16), int(m.group(2), 16)))
    return sorted(ranges)


def disassembly(tool, path):
    """(address, mnemonic, operands) of every instruction in the code."""
    out = []
    for line in objdump(tool, "-d", "--no-show-raw-insn", path).splitlines():
        m = re.match(r"\s*([0-9a-f]+):\s+(\S+)\s*(.*)$", line)
        if m:
            out.append((int(m.group(1), 16), m.group(2), m.group(3)))
    return out


def realigns_to_32(instructions):
    return any(mnemonic == "and" and re.match(r"\$0xf+e0,%rsp$|\$0xf+c0,%rsp$", operands.replace(" ", ""))
               for _, mnemonic, operands in instructions)


def aligned_stack_moves(tool, path):
    """The aligned 32-byte stack moves that are not known to be safe, as text."""
    functions = function_table(tool, path)
    code = disassembly(tool, path)
    findings = []
    for address, mnemonic, operands in code:
        if not ALIGNED_MOVES.match(mnemonic) or "%ymm" not in operands:
            continue
        base = re.search(r"\((%r[sb]p)[,)]", operands)
        if not base:
            continue
        owner = next(((b, e) for b, e in functions if b <= address < e), None)
        where = f"{path}: {address:#x}: {mnemonic} {operands}"
        if owner is None:
            findings.append(f"{where} (in no function with unwind data)")
            continue
        body = [i for i in code if owner[0] <= i[0] < owner[1]]
        if base.group(1) == "%rsp" and realigns_to_32(body):
            continue
        findings.append(f"{where} (function at {owner[0]:#x} does not realign %rsp to 32 bytes)")
    return findings


def check_avx2_stack(tool, fixture, binaries):
    failures = []
    # The fixture holds one function that spills through an unaligned stack
    # (two moves), one that realigns and spills through %rsp (safe) and one
    # that realigns but spills through %rbp (one move).
    found = aligned_stack_moves(tool, fixture)
    print(f"{fixture}: {len(found)} unsafe 32-byte stack moves (3 planted)")
    if len(found) != 3:
        failures.append(f"{fixture}: the check found {len(found)} unsafe moves instead of 3: {found}")
    for path in binaries:
        findings = aligned_stack_moves(tool, path)
        print(f"{path}: {len(function_table(tool, path))} functions, {len(findings)} unsafe 32-byte stack moves")
        failures += findings
    return failures


def main(argv):
    if len(argv) < 4 or argv[1] not in ("imports", "avx2-stack"):
        print(__doc__, file=sys.stderr)
        return 2
    command, tool, first, rest = argv[1], argv[2], argv[3], argv[4:]
    failures = check_imports(tool, first, rest) if command == "imports" else check_avx2_stack(tool, first, rest)
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
