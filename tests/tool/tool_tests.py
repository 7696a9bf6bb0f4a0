#!/usr/bin/env python3
"""qxvadd-run end to end, under Wine, checked with ffmpeg and ffprobe.

    tool_tests.py SECTION BUILD_DIR WORK_DIR

SECTION is one of: clip, file, errors, settings, avi, devices, wrapper, preview (under xvfb-run). Each case says
what it checks; a failure names the case and what differed.
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from wine_runtime import WINE_ENV, OwnPrefix, WineRuntimeFailure, check_result, own_output, server_pid, start_failure

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
WRAPPER = os.path.join(ROOT, "qxvadd")
WINE_RUN = os.path.join(ROOT, "cmake", "wine-run.sh")

failures = []


def check(condition, case, message):
    if not condition:
        failures.append(f"{case}: {message}")
        print(f"FAIL {case}: {message}", flush=True)
    return condition


def windows_path(path):
    path = os.path.abspath(path)
    return "Z:" + path.replace("/", "\\")


def poll_until(condition, seconds, still_running=lambda: True, interval=0.05):
    """condition()'s first true value, polled until `seconds` pass or still_running() is false; None then."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and still_running():
        value = condition()
        if value:
            return value
        time.sleep(interval)
    return None


class Env:
    def __init__(self, build, work):
        self.build = os.path.abspath(build)
        self.work = os.path.abspath(work)
        self.bin = os.path.join(self.build, "bin")
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        # A suite that writes the registry runs in a prefix of its own (CTest says where).
        template = os.path.join(self.build, "wineprefix")
        own = os.environ.pop("QX_OWN_WINEPREFIX", None)
        self.own_prefix = OwnPrefix(template, own) if own else None
        self.prefix = own or template
        # The suite watches its server itself (checked()), once at the end for a while.
        os.environ["QX_WINE_SERVER_WATCH"] = "0"

    def close(self):
        if self.own_prefix:
            self.own_prefix.stop()

    def server_alive(self):
        """The suite's own server still runs (always true in the shared prefix, which the test run keeps)."""
        return self.own_prefix is None or self.own_prefix.server_alive()

    def checked(self, program, rc, stdout, stderr, watch=0.0):
        """A program's result, unless the Wine runtime failed to run it."""
        check_result(self.own_prefix, program, rc, stdout, stderr, watch)
        return rc, stdout, stderr

    def is64(self):
        """The build's programs are 64-bit (PE machine 0x8664)."""
        with open(os.path.join(self.bin, "qxvadd-run.exe"), "rb") as f:
            pe = f.read(4096)
        at = int.from_bytes(pe[0x3C:0x40], "little")
        return int.from_bytes(pe[at + 4:at + 6], "little") == 0x8664

    def path(self, name):
        return os.path.join(self.work, name)

    def loader(self):
        """Wine's loader for the build's programs: through "wine" a 64-bit program is started by a 32-bit
        start.exe, whose start fails now and then on a loaded machine (exit code 1)."""
        wine64 = "/usr/lib/wine/wine64"
        return wine64 if self.is64() and os.access(wine64, os.X_OK) else "wine"

    def tool_env(self, extra=None):
        env = dict(os.environ, QX_BUILD_DIR=self.build, QX_WINEPREFIX=self.prefix, **(extra or {}))
        env.pop("DISPLAY", None)  # headless: the prefix takes its null driver
        return env

    def tool(self, *args, extra_env=None, timeout=300):
        """The tool through the wrapper, as a user runs it."""
        p = run_watched([WRAPPER, *args], self.work, self.tool_env(extra_env), timeout)
        never_started = start_failure(p.stderr) or start_failure(p.stdout)
        if never_started and not own_output(p.stdout, p.stderr) and self.server_alive():
            # The runtime's own line and nothing of the program's: the program was
            # never loaded, so nothing of it ran. Seen under full load in a fresh
            # prefix, with its server up (start.exe: "ShellExecuteEx failed: File
            # not found", once in 20 rounds of the timing-sensitive suites): said,
            # and run once more.
            print(f"note: the Wine runtime did not start qxvadd-run {' '.join(args)} ({never_started}); "
                  "running it once more", flush=True)
            p = run_watched([WRAPPER, *args], self.work, self.tool_env(extra_env), timeout)
        elif p.returncode == 1 and not p.stdout.strip() and not p.stderr.strip():
            # Exit code 1 with nothing said is never the tool's: every failure of
            # its own comes with a line, and its own faults end with 70. Under a
            # loaded Wine the 64-bit runtime now and then ends a run this way
            # (seen about once in three full test runs; the same run then
            # passed every time): said, and run once more.
            print(f"note: the Wine runtime ended qxvadd-run {' '.join(args)} with exit code 1 and no output; "
                  "running it once more", flush=True)
            p = run_watched([WRAPPER, *args], self.work, self.tool_env(extra_env), timeout)
        code, out, err = self.checked("qxvadd-run", p.returncode, p.stdout, p.stderr)
        if code != 0 and not err.strip():
            # The tool always says why it fails: a silent failure is Wine's or the wrapper's.
            return code, out, f"(nothing on stderr; stdout: {out.strip()!r})"
        return code, out, err

    def tool_process(self, *args, **popen):
        """The tool through the wrapper, still running."""
        return subprocess.Popen([WRAPPER, *args], cwd=self.work, env=self.tool_env(), **popen)

    def tool_exe(self, *args):
        """The program itself, without the wrapper's --module."""
        env = dict(os.environ, WINEDLLOVERRIDES="mscoree,mshtml=;winealsa.drv=d")
        p = subprocess.run([WINE_RUN, self.prefix, os.path.join(self.bin, "qxvadd-run.exe"), *args],
                           cwd=self.work, env=env, capture_output=True, text=True, timeout=300)
        return self.checked("qxvadd-run.exe", p.returncode, p.stdout, p.stderr)

    def windows_program(self, name, *args):
        p = subprocess.run([WINE_RUN, self.prefix, os.path.join(self.bin, name), *args], cwd=self.work,
                           capture_output=True, text=True, timeout=300)
        self.checked(name, p.returncode, p.stdout, p.stderr)
        if p.returncode != 0:
            raise RuntimeError(f"{name} failed ({p.returncode}): {p.stderr}")
        return p.stdout


def run_watched(command, cwd, env, timeout):
    """subprocess.run with its output captured; a run that outlives its timeout has the state of every
    process it started printed (what each waits in), and is then killed whole."""
    p = subprocess.Popen(command, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                         start_new_session=True)
    try:
        stdout, stderr = p.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        tree = subprocess.run(["ps", "-s", str(p.pid), "-o", "pid,ppid,stat,etimes,wchan:32,args"],
                              capture_output=True, text=True).stdout
        print(f"HUNG after {timeout} s: {' '.join(command)}\nits processes:\n{tree}", flush=True)
        try:
            os.killpg(p.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        stdout, stderr = p.communicate()
        print(f"its output so far:\n{stdout}\n{stderr}", flush=True)
        raise
    return subprocess.CompletedProcess(command, p.returncode, stdout, stderr)


def ffprobe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                          "stream=width,height,pix_fmt,nb_read_frames,r_frame_rate", "-of", "default=nw=1",
                          path], capture_output=True, text=True, check=True).stdout
    return dict(line.split("=", 1) for line in out.split())


def decode(path, gray):
    """The frames of an AVI or PNG as ffmpeg decodes them: top-down rows, BGR
    or, for 8-bit gray, the palette indices (with the palette checked)."""
    fmt = "pal8" if gray else "bgr24"
    data = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", fmt, "-"],
                          capture_output=True, check=True).stdout
    return data


def strip_gray_palette(data, frame_bytes, case):
    """pal8 raw video carries a 1024-byte palette after each frame; it must be the gray ramp."""
    frames, step = [], frame_bytes + 1024
    ramp = b"".join(bytes([i, i, i, 255]) for i in range(256))
    for at in range(0, len(data), step):
        frames.append(data[at:at + frame_bytes])
        palette = data[at + frame_bytes:at + step]
        if not check(palette == ramp, case, "the 8-bit file's palette is not the gray ramp"):
            break
    return b"".join(frames)


def first_difference(a, b, frame_bytes):
    if len(a) != len(b):
        return f"{len(a)} bytes against {len(b)} expected"
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return f"frame {i // frame_bytes}, byte {i % frame_bytes}: {x} against {y} expected"
    return None


# --- The built-in clip through the tool against the engine's reference -------------------------

CLIP_CASES = [
    # name, width, height, gray, length, enable, sliding, average, frames, factors, expected rate
    ("batch-rgb24-weighted", 46, 30, 0, 10, 1, 0, 0, 3, "100,50,25", "25/3"),
    ("sliding-rgb24-averaged", 46, 30, 0, 9, 1, 1, 1, 4, "100", "25/1"),
    ("batch-gray-averaged", 46, 30, 1, 8, 1, 0, 1, 2, "100", "25/2"),
    ("sliding-gray-weighted", 46, 30, 1, 8, 1, 1, 0, 3, "80,60,40", "25/1"),
    ("effect-off-gray", 20, 16, 1, 5, 0, 1, 1, 5, "100", "25/1"),
]


def section_clip(env):
    for name, w, h, gray, length, enable, sliding, average, n, factors, rate in CLIP_CASES:
        out = env.path(name + ".avi")
        args = ["--quiet", "--defaults", "--size", f"{w}x{h}", "--length", str(length), "--noise", "35",
                "--seed", "11", "--frames", str(n), "--factors", factors,
                "--on" if enable else "--off", "--sliding" if sliding else "--batch",
                "--average" if average else "--no-average", "-o", out]
        if gray:
            args.append("--gray")
        rc, stdout, stderr = env.tool(*args)
        if not check(rc == 0, name, f"exit code {rc}: {stderr.strip()}"):
            continue
        expected_path = env.path(name + ".expected")
        count = int(env.windows_program("qxvadd_reference.exe", "clip", str(w), str(h), str(gray), str(length),
                                        "350", "11", str(enable), str(sliding), str(average), str(n),
                                        factors, windows_path(expected_path)))
        info = ffprobe(out)
        check(info.get("width") == str(w) and info.get("height") == str(h), name, f"size {info}")
        check(info.get("pix_fmt") == ("pal8" if gray else "bgr24"), name, f"pixel format {info.get('pix_fmt')}")
        check(info.get("nb_read_frames") == str(count), name,
              f"{info.get('nb_read_frames')} frames read back, {count} expected")
        check(info.get("r_frame_rate") == rate, name, f"frame rate {info.get('r_frame_rate')}, {rate} expected")
        frame_bytes = w * h * (1 if gray else 3)
        actual = decode(out, gray)
        if gray:
            actual = strip_gray_palette(actual, frame_bytes, name)
        with open(expected_path, "rb") as f:
            expected = f.read()
        diff = first_difference(actual, expected, frame_bytes)
        check(diff is None, name, f"pixels differ from the reference integration: {diff}")
        check(f"frames in {length}, frames out {count}," in stdout, name, f"summary: {stdout.strip()}")
        check("PSNR input" in stdout and "gain" in stdout, name, f"no PSNR figures: {stdout.strip()}")


# --- A file made by ffmpeg through intelligent connect -----------------------------------------

def section_file(env):
    w, h, n = 64, 48, 12
    src = env.path("testsrc.avi")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", f"testsrc=size={w}x{h}:rate=25",
                    "-frames:v", str(n), "-pix_fmt", "bgr24", "-c:v", "rawvideo", src], check=True)
    src_raw = env.path("testsrc.bgr")
    with open(src_raw, "wb") as f:
        f.write(decode(src, False))
    before = os.stat(src).st_mtime_ns

    case = "raw-avi-sliding"
    out = env.path("raw-out.avi")
    rc, stdout, stderr = env.tool("--quiet", "--defaults", src, "--sliding", "--frames", "3", "--factors",
                                  "100,50,25", "--no-average", "-o", out, "--png", env.path("after-%02d.png"),
                                  "--png-input", env.path("before-%02d.png"), "--png-frames", "5,9")
    if check(rc == 0, case, f"exit code {rc}: {stderr.strip()}"):
        expected_path = env.path("raw-out.expected")
        count = int(env.windows_program("qxvadd_reference.exe", "raw", windows_path(src_raw), str(w), str(h), "24",
                                        "1", "1", "0", "3", "100,50,25", windows_path(expected_path)))
        info = ffprobe(out)
        check(info.get("nb_read_frames") == str(count) == str(n), case, f"frames {info}")
        check(info.get("r_frame_rate") == "25/1", case, f"frame rate {info.get('r_frame_rate')}")
        actual = decode(out, False)
        with open(expected_path, "rb") as f:
            expected = f.read()
        diff = first_difference(actual, expected, w * h * 3)
        check(diff is None, case, f"pixels differ from the reference integration: {diff}")
        check(f"frames in {n}, frames out {n}," in stdout and "PSNR" not in stdout, case, f"summary: {stdout}")

        frame = w * h * 3
        for k in (5, 9):
            png = decode(env.path(f"after-{k:02d}.png"), False)
            check(png == actual[k * frame:(k + 1) * frame], case, f"snapshot {k} is not output frame {k}")
            with open(src_raw, "rb") as f:
                source = f.read()
            png = decode(env.path(f"before-{k:02d}.png"), False)
            check(png == source[k * frame:(k + 1) * frame], case, f"input snapshot {k} is not input frame {k}")
        check(not os.path.exists(env.path("after-00.png")), case, "a frame that was not chosen was written")
    check(os.stat(src).st_mtime_ns == before, case, "the input file was touched")

    case = "mjpeg-avi-batch"
    mjpeg = env.path("testsrc-mjpeg.avi")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", f"testsrc=size={w}x{h}:rate=25",
                    "-frames:v", "10", "-c:v", "mjpeg", mjpeg], check=True)
    out = env.path("mjpeg-out.avi")
    rc, stdout, stderr = env.tool("--quiet", "--defaults", mjpeg, "--batch", "--frames", "4", "--average",
                                  "-o", out)
    if check(rc == 0, case, f"exit code {rc}: {stderr.strip()}"):
        info = ffprobe(out)
        check(info.get("nb_read_frames") == "2" and info.get("r_frame_rate") == "25/4", case,
              f"10 frames in batches of 4 give 2 frames at 25/4 per second: {info}")
        check("frames in 10, frames out 2," in stdout, case, f"summary: {stdout}")
        check("did not complete a batch" in stderr, case, f"no word of the incomplete batch: {stderr}")


# --- Errors: each with its message and exit code -----------------------------------------------

def section_errors(env):
    with open(env.path("notes.txt"), "w") as f:
        f.write("not a video\n")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=0.5",
                    env.path("tone.wav")], check=True)
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=32x32:rate=25",
                    "-frames:v", "2", "-pix_fmt", "bgr24", "-c:v", "rawvideo", env.path("small.avi")], check=True)
    with open(env.path("exists.avi"), "wb") as f:
        f.write(b"keep me")
    os.mkfifo(env.path("pipe.mkv"))
    missing_dir = env.path("no-such-folder")
    x = env.path("x.avi")
    kernel32 = "C:\\windows\\system32\\kernel32.dll"
    quartz = "C:\\windows\\system32\\quartz.dll"
    # A system module of the other word size: the 32-bit tool sees 64-bit ones through sysnative.
    other_bits = "C:\\windows\\syswow64\\quartz.dll" if env.is64() else "C:\\windows\\sysnative\\quartz.dll"

    # The option parser's refusals are checked in-process (tool_unit_tests);
    # here a bad option stands for them end to end.
    cases = [
        # name, arguments, exit code, words the message must hold
        ("input missing", [env.path("missing.avi"), "-o", x], 3, "input file not found"),
        ("input unreadable", [env.path("notes.txt"), "-o", x], 3, "cannot read"),
        ("input a folder", [env.work, "-o", x], 3, "is a folder"),
        ("input a device", ["/dev/zero", "-o", x], 3, "is a device, a FIFO or a socket"),
        ("input a FIFO", [env.path("pipe.mkv"), "-o", x], 3, "is a device, a FIFO or a socket"),
        ("sound only, through the runtime's source", [env.path("tone.wav"), "--reader", "directshow", "-o", x], 3,
         "the source offers audio PCM 44100 Hz 1 ch"),
        ("sound only, through ffmpeg", [env.path("tone.wav"), "-o", x], 3, "holds no video stream"),
        ("module missing", ["--module", env.path("nothere.dll"), "--null"], 5, "module not found"),
        ("module without COM", ["--module", kernel32, "--null"], 5, "is not a COM module"),
        ("module without the filter", ["--module", quartz, "--null"], 5, "does not hold the QUOR Video Add Filter"),
        ("module of the other word size", ["--module", other_bits, "--null"], 5, "-bit Windows module"),
        ("output folder missing", ["-o", os.path.join(missing_dir, "x.avi")], 6, "cannot write the output file"),
        ("snapshot folder missing", ["--png", os.path.join(missing_dir, "%d.png"), "--null"], 6, "does not exist"),
        ("output is the input", [env.path("small.avi"), "-o", env.path("small.avi"), "--force"], 6,
         "is the input file"),
        ("output exists", ["-o", env.path("exists.avi")], 7, "exists; give --force"),
        ("unknown option", ["--sharpen", "--null"], 2, "unknown option --sharpen"),
        ("settings file missing", ["--settings", env.path("none.ini"), "--null"], 2, "no such file"),
        # The test prefix draws with the null driver: no one could see the window.
        ("preview without a display", ["--preview", "--length", "5"], 9, "the preview window needs a display"),
        ("output is a pipe", ["-o", env.path("pipe.mkv"), "--force"], 6, "is a pipe or a device"),
        ("ffmpeg not there", [env.path("small.avi"), "--ffmpeg", env.path("nothere"), "-o", x], 8,
         "no such program"),
        ("settings file exists", ["--length", "2", "--null", "--save-settings", env.path("exists.avi")], 7,
         "exists; give --force"),
    ]
    for name, args, code, words in cases:
        rc, stdout, stderr = env.tool(*args)
        check(rc == code, name, f"exit code {rc}, {code} expected; stderr: {stderr.strip()}")
        check(words in stderr, name, f"message without '{words}': {stderr.strip()}")
        check(os.path.exists(x) is False, name, "an output file was left behind")
    with open(env.path("exists.avi"), "rb") as f:
        check(f.read() == b"keep me", "output exists", "the existing file was changed")
    leftovers = [f for f in os.listdir(env.work) if ".partial-" in f]
    check(not leftovers, "failed runs", f"temporary files left: {leftovers}")

    # A snapshot name taken by a file that is not checked up front (only the
    # first one is) stops the run when it is reached, and the file stays.
    with open(env.path("snap-3.png"), "wb") as f:
        f.write(b"keep me")
    rc, _, stderr = env.tool("--length", "10", "--png", env.path("snap-%d.png"), "--null")
    with open(env.path("snap-3.png"), "rb") as f:
        check(rc == 7 and "snap-3.png exists" in stderr and f.read() == b"keep me", "snapshot exists",
              f"{rc}: {stderr.strip()}")

    # A failed run with --force leaves the existing file as it was.
    rc, _, _ = env.tool(env.path("tone.wav"), "-o", env.path("exists.avi"), "--force")
    with open(env.path("exists.avi"), "rb") as f:
        check(rc == 3 and f.read() == b"keep me", "failed overwrite", f"exit code {rc}, or the existing file was changed")

    # tool_unit_tests checks the text against the option table.
    rc, stdout, _ = env.tool("--help")
    check(rc == 0, "help", f"exit code {rc}")
    check("usage: qxvadd-run" in stdout and "Exit codes:" in stdout and "Examples:" in stdout, "help",
          f"not the help text: {stdout[:200]!r}")
    check("ADD the frames at full weight" in stdout and "--average divides by N" in stdout, "help",
          "does not say that the defaults brighten and --average denoises")


# --- Settings: INI files, the stored settings, how the filter is found -------------------------

def filter_line(stderr):
    return next((l for l in stderr.splitlines() if l.startswith("filter:")), "")


def section_settings(env):
    ini = env.path("look.ini")
    rc, _, stderr = env.tool("--defaults", "--sliding", "--frames", "5", "--factors", "90,80,70,60,50",
                             "--average", "--length", "5", "--null", "--save-settings", ini)
    saved = filter_line(stderr)
    check(rc == 0 and "sliding window of 5 frames, factors 90 80 70 60 50, averaging on" in saved,
          "save settings", f"{rc}: {stderr.strip()}")
    with open(ini) as f:
        check("[QUOR Video Add Filter]" in f.read(), "save settings", "no filter section in the INI file")
    rc, _, stderr = env.tool("--defaults", "--settings", ini, "--length", "5", "--null")
    check(rc == 0 and filter_line(stderr).split(" (")[0] == saved.split(" (")[0], "load settings",
          f"loaded '{filter_line(stderr)}', saved '{saved}'")
    rc, _, stderr = env.tool("--settings", ini, "--frames", "2", "--batch", "--length", "3", "--null")
    check(rc == 0 and "batch of 2 frames, factors 90 80, averaging on" in filter_line(stderr),
          "flags over loaded settings", filter_line(stderr))

    # An existing settings file is replaced only with --force, and then holds only the settings.
    with open(ini, "w") as f:
        f.write("[Other]\nkey=1\n")
    rc, _, stderr = env.tool("--defaults", "--length", "2", "--null", "--save-settings", ini)
    with open(ini) as f:
        check(rc == 7 and "give --force" in stderr and f.read() == "[Other]\nkey=1\n", "settings file kept",
              f"{rc}: {stderr.strip()}")
    rc, _, stderr = env.tool("--defaults", "--length", "2", "--null", "--save-settings", ini, "--force")
    with open(ini) as f:
        text = f.read()
    check(rc == 0 and "[QUOR Video Add Filter]" in text and "[Other]" not in text, "settings file replaced",
          f"{rc}: {stderr.strip()}; {text!r}")
    rc, _, stderr = env.tool("--length", "2", "--null", "--save-settings", env.work, "--force")
    check(rc == 6 and "is a folder" in stderr, "settings file is a folder", f"{rc}: {stderr.strip()}")

    # The property pages need a display: without one the answer comes at once.
    for args in (["--edit-defaults"], ["--properties", "--length", "2", "--null"]):
        started = time.monotonic()
        rc, _, stderr = env.tool(*args)
        seconds = time.monotonic() - started
        check(rc == 9 and "need a display" in stderr and seconds < 30, f"{args[0]} without a display",
              f"{rc} after {seconds:.1f} s: {stderr.strip()}")

    # A run's flags do not become the filter's stored settings.
    _, _, stderr = env.tool("--length", "2", "--null")
    stored = filter_line(stderr).split(" (")[0]
    env.tool("--off", "--sliding", "--frames", "7", "--length", "2", "--null")
    _, _, stderr = env.tool("--length", "2", "--null")
    check(filter_line(stderr).split(" (")[0] == stored, "stored settings kept",
          f"before '{stored}', after '{filter_line(stderr)}'")

    # Not registered: the module beside the program; registered: by CLSID.
    dll = os.path.join(env.bin, "QXVAdd.dll")
    subprocess.run([WINE_RUN, env.prefix, "regsvr32", "/s", "/u", windows_path(dll)], capture_output=True)
    rc, _, stderr = env.tool_exe("--length", "2", "--null")
    check(rc == 0 and filter_line(stderr).endswith("\\bin\\QXVAdd.dll)"), "module beside the program",
          f"{rc}: {stderr.strip()}")
    reg = subprocess.run([WINE_RUN, env.prefix, "regsvr32", "/s", windows_path(dll)], capture_output=True)
    if check(reg.returncode == 0, "registered", f"regsvr32 failed: {reg.returncode}"):
        rc, _, stderr = env.tool_exe("--length", "2", "--null")
        check(rc == 0 and filter_line(stderr).endswith("(registered class)"), "registered",
              f"{rc}: {stderr.strip()}")
        subprocess.run([WINE_RUN, env.prefix, "regsvr32", "/s", "/u", windows_path(dll)], capture_output=True)


# --- AVI files over several RIFF segments --------------------------------------------------------

def section_avi(env):
    env.windows_program("qxvadd_avi_segments.exe", windows_path(env.work))
    for name, gray in (("rgb-topdown", False), ("gray", True)):
        path = env.path(name + ".avi")
        info = ffprobe(path)
        check(info.get("nb_read_frames") == "40" and info.get("width") == "46" and info.get("height") == "30",
              name, f"read back as {info}")
        with open(path, "rb") as f:
            riffs = f.read().count(b"AVIX")
        check(riffs >= 2, name, f"{riffs} AVIX segments; the small limit should make several")
        frame_bytes = 46 * 30 * (1 if gray else 3)
        actual = decode(path, gray)
        if gray:
            actual = strip_gray_palette(actual, frame_bytes, name)
        with open(env.path(name + ".raw"), "rb") as f:
            expected = f.read()
        diff = first_difference(actual, expected, frame_bytes)
        check(diff is None, name, f"frames differ: {diff}")


# --- The wrapper's Wine: a caller that reads the output --------------------------------------------

def section_wrapper(env):
    """A run in a prefix with no server: the wrapper starts the server and its services. A caller that reads
    the output from a pipe sees its end when the program ends, while they stay up for later runs."""
    prefix = env.path("prefix without a server")
    clip = env.path("clip.mp4")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-f", "lavfi",
                    "-i", "sine=frequency=440", "-frames:v", "10", "-t", "0.4", "-c:v", "libx264", "-pix_fmt",
                    "yuv420p", "-c:a", "aac", clip], check=True)
    subprocess.run(["bash", "-c", 'source "$0" && qx_wine_clone "$1" "$2"', WINE_ENV,
                    os.path.join(env.build, "wineprefix"), prefix], check=True, stdin=subprocess.DEVNULL,
                   timeout=120)
    try:
        for case, args, words in (
                ("--help through a pipe", ["--help"], "Output (at least one of"),
                ("a run through a pipe", ["--defaults", "--length", "3", "--null"], "frames in 3,"),
                ("ffmpeg's reader and encoder through a pipe",
                 [clip, "--defaults", "--sliding", "-n", "2", "--average", "-o", "out.mp4"], "frames in 10,")):
            p = subprocess.Popen([WRAPPER, *args], cwd=env.work, env=dict(env.tool_env(), QX_WINEPREFIX=prefix),
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            # Every byte, until the end of the output; the program has ended by then.
            output = p.stdout.read().decode(errors="replace")
            ended = p.poll() is not None or poll_until(lambda: p.poll() is not None, 30)
            server = server_pid(prefix)
            p.wait()
            check(p.returncode == 0 and words in output, case, f"exit code {p.returncode}: {output.strip()}")
            check(ended, case, "the output ended, and the program still ran")
            check(server is not None, case, "the output ended only once the prefix's server had ended")

        # The server is kept for QX_WINE_KEEP seconds after the last program, not for ever.
        case = "the kept server ends"
        subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=prefix), capture_output=True,
                       timeout=60)
        poll_until(lambda: server_pid(prefix) is None, 60)
        p = subprocess.run([WRAPPER, "--help"], cwd=env.work, env=dict(env.tool_env(), QX_WINEPREFIX=prefix,
                                                                     QX_WINE_KEEP="1"), capture_output=True)
        if check(p.returncode == 0, case, f"exit code {p.returncode}"):
            check(poll_until(lambda: server_pid(prefix) is None, 60), case, "the server still runs after 60 s")
    finally:
        subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=prefix), capture_output=True,
                       timeout=60)


# --- Capture devices: the tests' own, registered in the video input category --------------------

CAMERA = "QXVAdd Test Camera"
CAMERA_YUY2 = "QXVAdd Test Camera YUY2"
CAMERA_FORMATS = ["RGB24 160x120, 25 frames/s (5 to 30 frames/s)", "RGB24 320x240, 25 frames/s (5 to 25 frames/s)",
                  "RGB24 176x144, 15 frames/s (10 to 15 frames/s)"]


def listed_devices(stdout):
    """--list-devices as {name: (index, [formats])}."""
    devices, current = {}, None
    for line in stdout.splitlines()[1:]:
        if line.startswith("       ") and current:
            devices[current][1].append(line.strip())
        elif line.strip():
            index, name = line.strip().split("  ", 1)
            current = name.strip()
            devices[current] = (int(index), [])
    return devices


def section_devices(env):
    dll = windows_path(os.path.join(env.bin, "QXTestCamera.dll"))
    # A device that cannot be reached must never keep a run waiting.
    watchdog = 60

    subprocess.run([WINE_RUN, env.prefix, "regsvr32", "/s", "/u", dll], capture_output=True)
    rc, stdout, stderr = env.tool("--list-devices", timeout=watchdog)
    check(rc == 0 and CAMERA not in stdout, "list without the test devices", f"{rc}: {stdout}{stderr}")
    if "no video capture devices found" in stdout:
        rc, _, stderr = env.tool("--device", "0", "--null", timeout=watchdog)
        check(rc == 3 and "there is no video capture device" in stderr, "no device", f"{rc}: {stderr.strip()}")

    reg = subprocess.run([WINE_RUN, env.prefix, "regsvr32", "/s", dll], capture_output=True)
    if not check(reg.returncode == 0, "register the test devices", f"regsvr32 failed: {reg.returncode}"):
        return
    try:
        rc, stdout, stderr = env.tool("--list-devices", timeout=watchdog)
        names = listed_devices(stdout)
        check(rc == 0 and CAMERA in names and all(not f for _, f in names.values()), "list devices",
              f"{rc}: {stdout}{stderr}")
        # The formats through the device's stream configuration: each with the range its rate can be set in.
        rc, stdout, stderr = env.tool("--list-devices", "--formats", timeout=watchdog)
        devices = listed_devices(stdout)
        check(rc == 0 and CAMERA in devices and CAMERA_YUY2 in devices, "list formats", f"{rc}: {stdout}{stderr}")
        if CAMERA not in devices:
            return
        check(devices[CAMERA][1] == CAMERA_FORMATS, "list formats", f"formats of {CAMERA}: {devices[CAMERA][1]}")
        check(devices.get(CAMERA_YUY2, (0, []))[1] == ["YUY2 160x120, 25 frames/s"], "list formats",
              f"formats of {CAMERA_YUY2}: {devices.get(CAMERA_YUY2)}")
        index = str(devices[CAMERA][0])

        # A format chosen by size, rate and subtype: the device sends it, every frame as the reference has it.
        for name, choice, w, h, rate in [("device format by size and rate", "320x240@10", 320, 240, "10.000"),
                                         ("device format by size and subtype", "176x144:rgb24", 176, 144, "15.000")]:
            out = env.path(f"format-{w}.avi")
            rc, stdout, stderr = env.tool("--defaults", "--device", CAMERA, "--device-format", choice, "--length",
                                          "6", "--sliding", "-n", "2", "-o", out, timeout=watchdog)
            if not check(rc == 0, name, f"exit code {rc}: {stderr.strip()}"):
                continue
            check(f"video RGB24 {w}x{h}, {rate} frames/s" in stderr, name, f"input line: {stderr.strip()}")
            expected_path = env.path(f"format-{w}.expected")
            env.windows_program("qxvadd_reference.exe", "camera", str(w), str(h), "6", "1", "1", "0", "2", "100",
                                windows_path(expected_path))
            with open(expected_path, "rb") as f:
                check(decode(out, False) == f.read(), name, "the frames are not the reference's")

        # The device's first format, every frame through the filter, against the engine's reference.
        w, h, length = 160, 120, 12
        for name, device, sliding, average, n, factors, expected_frames in [
            ("device by name, sliding", CAMERA, 1, 0, 3, "100,50,25", 12),
            ("device by index, batch averaged", index, 0, 1, 4, "100", 3),
        ]:
            out = env.path(f"camera-{n}.avi")
            rc, stdout, stderr = env.tool("--quiet", "--defaults", "--device", device, "--length", str(length),
                                          "--frames", str(n), "--factors", factors,
                                          "--sliding" if sliding else "--batch",
                                          "--average" if average else "--no-average", "-o", out,
                                          timeout=watchdog)
            if not check(rc == 0, name, f"exit code {rc}: {stderr.strip()}"):
                continue
            expected_path = env.path(f"camera-{n}.expected")
            count = int(env.windows_program("qxvadd_reference.exe", "camera", str(w), str(h), str(length), "1",
                                            str(sliding), str(average), str(n), factors,
                                            windows_path(expected_path)))
            info = ffprobe(out)
            check(count == expected_frames and info.get("nb_read_frames") == str(count), name,
                  f"{info.get('nb_read_frames')} frames read back, {count} expected")
            check(info.get("width") == str(w) and info.get("height") == str(h), name, f"size {info}")
            with open(expected_path, "rb") as f:
                diff = first_difference(decode(out, False), f.read(), w * h * 3)
            check(diff is None, name, f"pixels differ from the reference integration: {diff}")
            check(f"frames in {length}, frames out {count}," in stdout, name, f"summary: {stdout.strip()}")

        cases = [
            # name, arguments, exit code, words the message must hold
            # Part of the name, in other case. Wine has no converter from YUY2 to RGB.
            ("device that cannot connect", ["--device", "test camera yuy", "--length", "3", "--null"], 4,
             "it offers video YUY2 160x120"),
            ("unknown device name", ["--device", "Nonesuch Cam", "--null"], 3,
             f'no video capture device has that name; the devices are {index} "{CAMERA}"'),
            ("device index out of range", ["--device", "99", "--null"], 3, "there is no device 99"),
            ("device that sends nothing", ["--device", "QXVAdd Silent Camera", "--null"], 3,
             'the device "QXVAdd Silent Camera" sent no frame within 10 seconds'),
            ("ambiguous device name", ["--device", "test camera", "--null"], 3, "give the index instead"),
            # A format the device does not offer: what it does offer, with the ranges.
            ("device format not offered", ["--device", CAMERA, "--device-format", "640x480", "--null"], 3,
             f'--device-format 640x480: the device "{CAMERA}" does not offer it; it offers ' +
             "; ".join(CAMERA_FORMATS)),
            ("device rate out of range", ["--device", CAMERA, "--device-format", "176x144@30", "--null"], 3,
             "does not offer it"),
            ("device subtype not offered", ["--device", CAMERA, "--device-format", "160x120:YUY2", "--null"], 3,
             "does not offer it"),
            ("device format written wrong", ["--device", CAMERA, "--device-format", "160x", "--null"], 2,
             "the format is WIDTHxHEIGHT"),
            ("device format without a device", ["--device-format", "160x120", "--null"], 2,
             "--device-format goes with --device D"),
            ("formats without the list", ["--formats"], 2, "--formats goes with --list-devices"),
            # Headless: the device's pages cannot be shown, and the run says so before it starts.
            ("device settings without a display", ["--device", CAMERA, "--device-settings", "--null"], 9,
             "--device-settings: the property pages need a display"),
        ]
        for name, args, code, words in cases:
            rc, _, stderr = env.tool(*args, timeout=watchdog)
            check(rc == code, name, f"exit code {rc}, {code} expected; stderr: {stderr.strip()}")
            check(words in stderr, name, f"message without '{words}': {stderr.strip()}")
    finally:
        subprocess.run([WINE_RUN, env.prefix, "regsvr32", "/s", "/u", dll], capture_output=True)


# --- The preview window under Xvfb ---------------------------------------------------------------

class Display:
    """Wine programs on the X server of xvfb-run, in a prefix of their own with the X11 driver."""

    def __init__(self, env, prefix_name="wineprefix-x11"):
        """prefix_name: another name gives a copy of the build's X11 prefix of its own (hard links, cheap)."""
        self.env = env
        template = os.path.join(env.build, "wineprefix-x11")
        self.prefix = os.path.join(env.build, prefix_name)
        self.vars = dict(os.environ, WINEPREFIX=self.prefix, WINEDEBUG="-all",
                         WINEDLLOVERRIDES="mscoree,mshtml=;winealsa.drv=d")
        # Suites that start together make the prefix once, one after the other.
        subprocess.run(["flock", template + ".lock", "bash", "-c",
                        f"source '{ROOT}/scripts/wine-env.sh' && qx_wine_prefix_xvfb '{template}'"],
                       env=dict(self.vars, WINEPREFIX=template), check=True, timeout=300)
        if self.prefix != template:
            subprocess.run(["bash", "-c", f"source '{ROOT}/scripts/wine-env.sh' && "
                                          f"qx_wine_clone '{template}' '{self.prefix}'"],
                           env=self.vars, check=True, timeout=120)
        subprocess.run(["wineserver", "-k"], env=self.vars, capture_output=True)
        subprocess.run(["wineserver", "-p"], env=self.vars, check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wine", "cmd", "/c", "exit"], env=self.vars, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        # The desktop ends a few seconds after the last program that used it; a probe that started it
        # again would hand it its output pipe and wait for it. This holds it until the server stops.
        self.desktop = subprocess.Popen(["wine", "cmd", "/c", "ping -n 999999 127.0.0.1 >nul"], env=self.vars,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)

    def stop(self):
        subprocess.run(["wineserver", "-k"], env=self.vars, capture_output=True)
        if self.desktop:
            try:
                self.desktop.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.desktop.kill()
                self.desktop.wait()
            self.desktop = None

    def start_tool(self, *args, display=True):
        """The tool, its output going to files: processes it starts may hold pipes after it has ended."""
        env = dict(self.vars)
        if not display:
            env.pop("DISPLAY", None)
        module = windows_path(os.path.join(self.env.bin, "QXVAdd.dll"))
        out, err = tempfile.TemporaryFile("w+"), tempfile.TemporaryFile("w+")
        # A group of its own, as a terminal's foreground job: Ctrl+C goes to the whole group.
        p = subprocess.Popen([self.env.loader(), os.path.join(self.env.bin, "qxvadd-run.exe"), "--module", module,
                              *args],
                             cwd=self.env.work, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                             start_new_session=True)
        p.files = (out, err)
        return p

    def probe(self, *args):
        p = subprocess.run([self.env.loader(), os.path.join(self.env.bin, "qxvadd_window_probe.exe"), *args],
                           env=self.vars, capture_output=True, text=True, timeout=60)
        return [int(v) for v in p.stdout.split()] if p.returncode == 0 else None

    @staticmethod
    def wait_for_line(tool, words, seconds=60):
        """Waits until the tool's standard error holds `words` (the run has reached that point)."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and tool.poll() is None:
            tool.files[1].seek(0)
            if words in tool.files[1].read():
                return True
            time.sleep(0.2)
        return False

    def wait_for(self, *args, seconds=30):
        """Polls the probe until the window (or control) is there; None after `seconds`."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            found = self.probe(*args)
            if found:
                return found
            time.sleep(0.5)
        return None

    @staticmethod
    def wait_until(measure, accept, seconds=30):
        """Measures until accept(measurement) holds: (True, it), or (False, the last one) after `seconds`."""
        deadline = time.monotonic() + seconds
        while True:
            value = measure()
            if accept(value):
                return True, value
            if time.monotonic() >= deadline:
                return False, value
            time.sleep(0.2)

    def picture(self, area, path):
        """The screen inside area (x, y, w, h) as top-down BGR bytes."""
        x, y, w, h = area
        subprocess.run(["import", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", "+repage", path], check=True,
                       timeout=60)
        return decode(path, False)

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=30).stdout.strip()


def mean_difference(a, b):
    return sum(abs(x - y) for x, y in zip(a, b)) / max(len(a), 1)


def best_match(picture, frames, around, span):
    """The reference frame nearest `around` (within span) that the picture is most like: (index, difference).
    Candidates are ranked on every 16th byte (the clip's frames differ everywhere), then the best few are
    measured in full: a picture a second is measured in time on a loaded machine."""
    candidates = range(max(0, around - span), min(len(frames), around + span + 1))
    sample = picture[::16]
    ranked = sorted(candidates, key=lambda k: mean_difference(sample, frames[k][::16]))
    best = (None, 1e9)
    for k in ranked[:3]:
        d = mean_difference(picture, frames[k])
        if d < best[1]:
            best = (k, d)
    return best


def reference_frames(env, name, w, h, length, noise, seed, sliding, average, n):
    path = env.path(name + ".expected")
    env.windows_program("qxvadd_reference.exe", "clip", str(w), str(h), "0", str(length), str(noise), str(seed), "1",
                        str(sliding), str(average), str(n), "100", windows_path(path))
    with open(path, "rb") as f:
        data = f.read()
    size = w * h * 3
    return [data[at:at + size] for at in range(0, len(data), size)]


def finish(process, seconds):
    """Waits for the tool; kills it after `seconds`. (rc or None, stdout, stderr)."""
    try:
        rc = process.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        rc = None
    texts = []
    for f in process.files:
        f.seek(0)
        texts.append(f.read())
        f.close()
    return rc, texts[0], texts[1]


def section_preview(env):
    if not os.environ.get("DISPLAY"):
        sys.exit("the preview section needs a display: run it under xvfb-run")
    for program in ("xdotool", "import"):
        if not shutil.which(program):
            sys.exit(f"{program} is needed (scripts/setup.sh installs it)")
    d = Display(env)
    try:
        preview_cases(env, d)
    finally:
        d.stop()
    # No display at all: the X11 driver makes no windows, and the tool says so at once. Last, with
    # the server stopped: a Wine process without a display must not start the shared desktop.
    case = "preview without a display"
    started = time.monotonic()
    rc, _, stderr = finish(d.start_tool("--preview", display=False), 60)
    check(rc == 9 and "needs a display" in stderr and time.monotonic() - started < 15, case,
          f"{rc} after {time.monotonic() - started:.1f} s: {stderr.strip()}")
    d.stop()
    preview_beside_a_headless_run(env)


def headless_desktop(prefix):
    """The prefix's Wine desktop process, started without a display, or None."""
    wanted = b"WINEPREFIX=" + os.fsencode(prefix)
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                command = f.read()
            if b"explorer.exe" not in command or b"/desktop" not in command:
                continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                environ = f.read().split(b"\0")
        except OSError:
            continue
        if wanted in environ and not any(v.startswith(b"DISPLAY=") and v != b"DISPLAY=" for v in environ):
            return int(entry)
    return None


def preview_beside_a_headless_run(env):
    """A run without a display starts the prefix's Wine desktop with the null driver, which it keeps while
    the server runs: a preview asked for then says what is in the way, and opens once that run has ended,
    however soon after (the wrapper ends the desktop left behind)."""
    prefix = os.path.join(env.work, "shared-prefix")
    subprocess.run(["bash", "-c", 'source "$0" && qx_wine_clone "$1" "$2"', os.path.join(ROOT, "scripts", "wine-env.sh"),
                    os.path.join(env.build, "wineprefix"), prefix], check=True, timeout=120)
    windowed = dict(os.environ, QX_BUILD_DIR=env.build, QX_WINEPREFIX=prefix)
    headless = dict(windowed)
    headless.pop("DISPLAY", None)
    run = subprocess.Popen([WRAPPER, "--defaults", "--realtime", "--length", "100000", "--null"], cwd=env.work,
                           env=headless, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                           start_new_session=True)
    try:
        seen = b""
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and b"frames in " not in seen:
            line = run.stderr.readline()
            if not line:
                break
            seen += line
        case = "a preview while a headless run goes on in the prefix"
        # The run starts the prefix's desktop (with the null driver) once it makes a window, which may
        # come after its first frames: until then a window would still open.
        desktop = poll_until(lambda: headless_desktop(prefix), 30, lambda: run.poll() is None)
        p = subprocess.run([WRAPPER, "--defaults", "--preview", "--length", "5"], cwd=env.work, env=windowed,
                           capture_output=True, text=True, timeout=120)
        if desktop:
            check(p.returncode == 9 and "no window can open" in p.stderr and "--length 100000" in p.stderr, case,
                  f"exit code {p.returncode}: {p.stderr.strip()}")
        else:
            check(p.returncode == 0 and "frames in 5," in p.stdout, case,
                  f"no desktop of the headless run, and no preview either: exit code {p.returncode}: "
                  f"{p.stderr.strip()}")
        run.send_signal(signal.SIGINT)
        run.communicate(timeout=60)
        case = "a preview right after a headless run in the prefix"
        p = subprocess.run([WRAPPER, "--defaults", "--preview", "--length", "5"], cwd=env.work, env=windowed,
                           capture_output=True, text=True, timeout=120)
        check(p.returncode == 0 and "frames in 5," in p.stdout, case,
              f"exit code {p.returncode}: {p.stdout.strip()} {p.stderr.strip()}")
    finally:
        if run.poll() is None:
            run.kill()
            run.wait()
        subprocess.run(["wineserver", "-k"], env=dict(windowed, WINEPREFIX=prefix), capture_output=True, timeout=60)


# A run that a key, a click or a signal ends must end long before the clip would (the summary says
# how far it got); the limit is only there so that a run that does not end fails instead of hanging.
END_LIMIT = 15


def preview_cases(env, d):
    w, h, noise, seed, rate = 160, 120, 350, 5, 25
    clip = ["--size", f"{w}x{h}", "--noise", "35", "--seed", str(seed), "--defaults"]

    def shown(area, frames, name, started, span):
        """The reference frame the window shows now: (index, difference, frame the clock expects)."""
        picture = d.picture(area, env.path(name))
        at = int((time.monotonic() - started) * rate)
        k, diff = best_match(picture, frames, at, span)
        return k, diff, at, picture

    # The picture two seconds or more into the clip is the integrated frame of that moment; Esc ends the
    # run at once; the AVI written meanwhile holds every frame shown.
    case = "preview picture"
    length = 400
    frames = reference_frames(env, "preview", w, h, length, noise, seed, 1, 1, 4)
    avi = env.path("preview.avi")
    tool = d.start_tool("--preview", *clip, "--length", str(length), "--sliding", "-n", "4", "--average", "-o", avi)
    title = "qxvadd: the built-in clip - sliding window of 4 frames"
    area = d.wait_for("client", title) if d.wait_for_line(tool, "filter: ") else None
    started = time.monotonic()
    if check(area is not None and area[2:] == [w, h], case, f"no {w}x{h} window titled '{title}...': {area}"):
        found, (k, diff, at, picture) = d.wait_until(
            lambda: shown(area, frames, "preview.png", started, 2 * rate),
            lambda m: m[0] is not None and m[1] < 1.0 and m[0] >= 2 * rate, seconds=60)
        far = mean_difference(picture, frames[min(k + rate // 2, length - 1)]) if k is not None else 0
        print(f"{case}: about frame {at}, best match frame {k}, mean difference {diff:.2f} (half a second "
              f"later: {far:.1f})", flush=True)
        check(found, case, f"the window shows no integrated frame two seconds in, near {at}: best {k} differs "
                           f"by {diff:.2f}")
        check(far > 4 * max(diff, 0.5), case, f"frames half a second apart look alike ({far:.1f}): no evidence")

        case = "Esc ends the preview"
        window = d.xdotool("search", "--name", "^" + title)
        d.xdotool("windowfocus", "--sync", window.split()[0] if window else "0")
        pressed = time.monotonic()
        d.xdotool("key", "Escape")
        rc, stdout, stderr = finish(tool, 30)
        took = time.monotonic() - pressed
        check(rc == 0 and took < END_LIMIT, case, f"exit code {rc} after {took:.2f} s: {stderr.strip()}")
        check("frames in " in stdout and f"frames in {length}," not in stdout, case, f"summary: {stdout.strip()}")

        case = "preview and -o"
        written = decode(avi, False) if rc == 0 else b""
        count = len(written) // (w * h * 3)
        check(0 < count < length and f"frames out {count}," in stdout, case, f"{count} frames written: {stdout}")
        check(written == b"".join(frames[:count]), case, "the AVI written while previewing is not the reference")
    else:
        finish(tool, 1)

    # Closing the window (Alt+F4 is the system's close command) and Ctrl+C end the run with its summary.
    for case, end, code in [("the close box ends the preview", "close box", 0),
                            ("the close command ends the preview", "alt+F4", 0), ("q ends the preview", "q", 0),
                            ("Ctrl+C ends the preview", "interrupt", 130)]:
        tool = d.start_tool("--preview", *clip)
        area = d.wait_for("client", "qxvadd: ") if d.wait_for_line(tool, "filter: ") else None
        if not check(area is not None, case, "no window"):
            finish(tool, 1)
            continue
        # Frames are being shown: the window is no longer one colour.
        playing, _ = d.wait_until(lambda: len(set(d.picture(area, env.path("playing.png")))) > 1, bool)
        check(playing, case, "the window never showed a frame")
        ended = time.monotonic()
        if end == "interrupt":
            os.killpg(tool.pid, signal.SIGINT)
        elif end == "close box":
            x, y, width, _ = d.probe("window", "qxvadd: ") or (0, 0, 0, 0)
            d.xdotool("mousemove", "--sync", str(x + width - 12), str(y + 12))
            ended = time.monotonic()
            d.xdotool("click", "1")
        else:
            # A click makes the window the active one, which the keys then go to.
            d.xdotool("mousemove", "--sync", str(area[0] + 10), str(area[1] + 10), "click", "1")
            active, _ = d.wait_until(lambda: d.probe("foreground", "qxvadd: "), lambda v: v is not None)
            check(active, case, "the click did not make the window the active one")
            ended = time.monotonic()
            d.xdotool("key", end)
        rc, stdout, stderr = finish(tool, 30)
        took = time.monotonic() - ended
        check(rc == code and took < END_LIMIT and "frames in " in stdout, case,
              f"exit code {rc} after {took:.2f} s: {stdout.strip()} {stderr.strip()}")
        check("left" not in stderr, case, f"an endless preview shows a time left: {stderr.strip()}")

    # A capture device in the preview, written at the same time.
    case = "device in the preview"
    dll = windows_path(os.path.join(env.bin, "QXTestCamera.dll"))
    if check(subprocess.run(["wine", "regsvr32", "/s", dll], env=d.vars, timeout=120).returncode == 0, case,
             "regsvr32 failed"):
        avi = env.path("camera.avi")
        tool = d.start_tool("--device", CAMERA, "--length", "25", "--preview", "--sliding", "-n", "3", "-o", avi)
        area = d.wait_for("client", 'qxvadd: the device "QXVAdd Test Camera"') \
            if d.wait_for_line(tool, "filter: ") else None
        rc, stdout, stderr = finish(tool, 60)
        check(area is not None and area[2:] == [160, 120], case, f"no 160x120 window: {area}")
        expected = env.path("camera.expected")
        env.windows_program("qxvadd_reference.exe", "camera", "160", "120", "25", "1", "1", "0", "3", "100",
                            windows_path(expected))
        with open(expected, "rb") as f:
            check(rc == 0 and decode(avi, False) == f.read(), case, f"exit code {rc}; the AVI is not the reference: "
                  f"{stderr.strip()}")
        subprocess.run(["wine", "regsvr32", "/s", "/u", dll], env=d.vars, timeout=120)

    # The pages on the running filter: the Average check box, clicked, changes the picture, and what
    # the frame leaves stays. The clip lasts long enough for the checks under a loaded machine too.
    case = "preview with the pages"
    length = 750
    summed = reference_frames(env, "summed", w, h, length, noise, seed, 1, 0, 6)
    averaged = reference_frames(env, "averaged", w, h, length, noise, seed, 1, 1, 6)
    tool = d.start_tool("--preview", "--properties", *clip, "--length", str(length), "--sliding", "-n", "6",
                        "--no-average")
    area = d.wait_for("client", "qxvadd: the built-in clip - sliding window of 6 frames") \
        if d.wait_for_line(tool, "filter: ") else None
    frame_title = "Properties for QUOR Video Add Filter"
    box = d.wait_for("control", frame_title, "1067")
    started = time.monotonic()
    span = 3 * rate

    def against_both(name):
        """How far the picture is from the summed and from the averaged frames near the clock's frame."""
        picture = d.picture(area, env.path(name))
        at = int((time.monotonic() - started) * rate)
        return best_match(picture, summed, at, span)[1], best_match(picture, averaged, at, span)[1]

    if check(area is not None and box is not None, case, f"window {area}, Average check box {box}"):
        found, (before_sum, _) = d.wait_until(lambda: against_both("summed.png"), lambda m: m[0] < 1.0)
        check(found, case, f"before the click the window does not show the sum ({before_sum:.2f})")
        d.xdotool("mousemove", "--sync", str(box[0]), str(box[1]), "click", "1")
        found, (after_sum, after_avg) = d.wait_until(lambda: against_both("averaged.png"),
                                                     lambda m: m[1] < 1.0 and m[0] > 10)
        print(f"{case}: after the click, difference to averaged {after_avg:.2f}, to summed {after_sum:.2f}",
              flush=True)
        check(found, case, f"after the click the window does not show the average ({after_avg:.2f} / "
                           f"{after_sum:.2f})")

        def title():
            found = d.xdotool("search", "--name", "^qxvadd: ").split()
            return d.xdotool("getwindowname", found[0]) if found else ""

        found, shown_title = d.wait_until(title, lambda t: "averaging on" in t)
        check(found, case, f"the window's title does not say that averaging is on: {shown_title}")
        ok = d.probe("control", frame_title, "1")
        if check(ok is not None, case, "no OK button"):
            d.xdotool("mousemove", "--sync", str(ok[0]), str(ok[1]), "click", "1")
            gone, _ = d.wait_until(lambda: d.probe("client", frame_title), lambda v: v is None)
            _, kept = against_both("kept.png")
            check(gone and kept < 1.0, case, f"after OK the frame is gone and the average stays ({kept:.2f})")
    # The clip ends by itself: the run ends with its summary, every frame through.
    rc, stdout, stderr = finish(tool, 60)
    d.stop()
    check(rc == 0 and f"frames in {length}, frames out {length}," in stdout, case,
          f"exit code {rc}: {stdout.strip()} {stderr.strip()}")
    check("filter: sliding window of 6 frames, factors 100 100 100 100 100 100, averaging on" in stderr, case,
          f"the change is not reported: {stderr.strip()}")



def run_suite(suite, build, work):
    """Runs suite(env); a failure of the Wine runtime ends it with exit code 125, said as such."""
    env = None
    try:
        env = Env(build, work)
        suite(env)
        # A server stopped during the last program is seen here, if not before.
        env.checked("the suite's programs", 0, "", "", watch=1.0)
    except WineRuntimeFailure as e:
        print(f"WINE RUNTIME FAILURE, not a failure of the tool: {e}", flush=True)
        sys.exit(125)
    finally:
        if env:
            env.close()


SECTIONS = {"clip": section_clip, "file": section_file, "errors": section_errors,
            "settings": section_settings, "avi": section_avi, "devices": section_devices, "wrapper": section_wrapper,
            "preview": section_preview}

if __name__ == "__main__":
    if len(sys.argv) != 4 or sys.argv[1] not in SECTIONS:
        sys.exit(f"usage: tool_tests.py {{{'|'.join(SECTIONS)}}} BUILD_DIR WORK_DIR")
    for program in ("ffmpeg", "ffprobe"):
        if not shutil.which(program):
            sys.exit(f"{program} is needed (scripts/setup.sh installs it)")
    run_suite(lambda env: SECTIONS[sys.argv[1]](env), sys.argv[2], sys.argv[3])
    if failures:
        print(f"{len(failures)} check(s) failed")
        sys.exit(1)
    print("all checks passed")
