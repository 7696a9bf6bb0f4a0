#!/usr/bin/env python3
"""qxvadd-run on the videos people have, under Wine, checked with ffmpeg.

    media_tests.py SECTION BUILD_DIR WORK_DIR

SECTION is one of: encode, inputs, widths, signals, launcher, directshow, hostile, avi-damage,
fidelity, carried.
The reference for every exact check is the byte rule (the engine's scalar
integrator, qxvadd_reference) applied to ffmpeg's own decode of the input.
"""
import os
import shutil
import signal
import struct
import subprocess
import sys
import time

from tool_tests import check, poll_until, decode, failures, ffprobe, first_difference, run_suite, strip_gray_palette, windows_path


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-v", "error", "-y", *args], check=True)


def raw_frames(path, fmt="bgr24"):
    """Every frame stored in the file, none repeated to even out its times."""
    return subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-fps_mode", "passthrough", "-f", "rawvideo",
                           "-pix_fmt", fmt, "-"], capture_output=True, check=True).stdout


def probe(path, entries):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", entries, "-of", "csv=p=0", path],
                         capture_output=True, text=True, check=True).stdout
    return [line.split(",") for line in out.split()]


def read_frames(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                          "stream=nb_read_frames", "-of", "csv=p=0", path], capture_output=True, text=True,
                         check=True).stdout
    return int(out.strip() or 0)


def psnr(path, expected_raw, w, h):
    """PSNR of a file's frames against raw BGR24 frames (ffmpeg's psnr filter)."""
    out = subprocess.run(["ffmpeg", "-v", "info", "-f", "rawvideo", "-s", f"{w}x{h}", "-pix_fmt", "bgr24",
                          "-i", expected_raw, "-i", path, "-lavfi", "[1:v]format=bgr24[b];[0:v][b]psnr",
                          "-f", "null", "-"], capture_output=True, text=True).stderr
    at = out.find("average:")
    return float(out[at + 8:].split()[0]) if at >= 0 else 0.0


def reference(env, raw_path, w, h, bits, settings, name):
    """The byte rule over raw frames: (expected frames, their count)."""
    out = env.path(name + ".expected")
    count = int(env.windows_program("qxvadd_reference.exe", "raw", windows_path(raw_path), str(w), str(h),
                                    str(bits), *settings, windows_path(out)))
    with open(out, "rb") as f:
        return f.read(), count


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


SLIDING4 = ["1", "1", "1", "4", "100"]  # on, sliding, average, N, factors


# --- H.264 with sound into every output ----------------------------------------------------------

def section_encode(env):
    w, h, n = 320, 240, 30
    src = env.path("phone.mp4")
    ffmpeg("-f", "lavfi", "-i", f"testsrc2=size={w}x{h}:rate=25", "-f", "lavfi", "-i",
           "sine=frequency=440:sample_rate=48000", "-frames:v", str(n), "-c:v", "libx264", "-pix_fmt", "yuv420p",
           "-c:a", "aac", "-shortest", src)
    raw = env.path("phone.bgr")
    write(raw, raw_frames(src))
    expected, count = reference(env, raw, w, h, 24, SLIDING4, "phone")
    check(count == n, "reference", f"{count} frames")
    expected_path = env.path("phone.expected")
    src_duration = float(probe(src, "format=duration")[0][0])
    flags = ["--defaults", "--sliding", "-n", "4", "--average"]

    case = "h264 mp4 to mp4 with its sound"
    rc, stdout, stderr = env.tool(src, *flags, "-o", "clean.mp4")
    if check(rc == 0, case, f"exit code {rc}: {stderr.strip()}"):
        out = env.path("clean.mp4")
        streams = probe(out, "stream=codec_type,codec_name")
        check(["h264", "video"] in streams and ["aac", "audio"] in streams, case, f"streams {streams}")
        check(read_frames(out) == n, case, f"{read_frames(out)} frames, {n} expected")
        duration = float(probe(out, "format=duration")[0][0])
        check(abs(duration - src_duration) < 0.05, case, f"duration {duration}, the input's {src_duration}")
        # In RGB against the byte rule, so with 4:2:0 chroma: about 38 dB on this sharp test picture.
        quality = psnr(out, expected_path, w, h)
        check(quality >= 35, case, f"PSNR {quality:.2f} dB against the reference, 35 expected for a visually "
                                   f"lossless encode")
        check(f"frames in {n}, frames out {n}," in stdout and "0 undecodable, 0 dropped" in stdout and
              "timing constant, 25.000 frames/s" in stdout and "audio copied (aac)" in stdout, case,
              f"summary: {stdout.strip()}")
        check("summed" not in stdout, case, "an averaged run reported as a sum")

    for case, name, args in (("to a lossless mkv", "clean.mkv", ["--codec", "ffv1"]),
                             ("to an avi", "clean.avi", [])):
        rc, stdout, stderr = env.tool(src, *flags, *args, "-o", name)
        if check(rc == 0, case, f"exit code {rc}: {stderr.strip()}"):
            diff = first_difference(raw_frames(env.path(name)), expected, w * h * 3)
            check(diff is None, case, f"frames differ from the byte rule on ffmpeg's decode: {diff}")
    check("audio (aac) is not in" in stderr and "audio left out" in stdout, "to an avi",
          f"no word of the sound left out: {stderr.strip()}")
    streams = probe(env.path("clean.mkv"), "stream=codec_type")
    check(["audio"] in streams, "to a lossless mkv", f"streams {streams}")

    case = "no audio"
    rc, stdout, stderr = env.tool(src, *flags, "--no-audio", "-o", "silent.mkv")
    if check(rc == 0, case, f"exit code {rc}: {stderr.strip()}"):
        check(["audio"] not in probe(env.path("silent.mkv"), "stream=codec_type") and "--no-audio" in stdout, case,
              stdout.strip())

    case = "a stream into ffprobe through a pipe"
    tool = env.tool_process(src, *flags, "-o", "-", stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    reader = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_entries",
                             "stream=codec_type,codec_name,pix_fmt,nb_read_frames", "-of", "csv=p=0", "-"],
                            stdin=tool.stdout, capture_output=True, text=True, timeout=300)
    tool.stdout.close()
    _, tool_err = tool.communicate(timeout=300)
    tool_err = tool_err.decode("utf-8", "replace")
    check(tool.returncode == 0, case, f"exit code {tool.returncode}: {tool_err.strip()}")
    check(f"rawvideo,video,bgr24,{n}" in reader.stdout and "aac,audio" in reader.stdout, case,
          f"ffprobe read: {reader.stdout.strip()} {reader.stderr.strip()}")
    check(f"frames in {n}, frames out {n}," in tool_err, case, "the summary did not go to stderr")

    case = "batch brightening says so"
    rc, stdout, stderr = env.tool(src, "--defaults", "-n", "2", "-o", "bright.mp4")
    check(rc == 0 and "frames summed at full weight (brightens; --average denoises)" in stdout, case,
          f"{rc}: {stdout.strip()} {stderr.strip()}")
    leftovers = [f for f in os.listdir(env.work) if ".partial-" in f]
    check(not leftovers, "encoded outputs", f"temporary files left: {leftovers}")


# --- ProRes, VP9 and a variable frame rate in -----------------------------------------------------

def section_inputs(env):
    w, h, n = 160, 120, 20
    cases = (("prores mov", "in.mov", ["-c:v", "prores_ks", "-profile:v", "2"]),
             ("vp9 webm", "in.webm", ["-c:v", "libvpx-vp9", "-crf", "30", "-b:v", "0", "-deadline", "realtime",
                                      "-cpu-used", "8"]))
    for case, name, codec in cases:
        src = env.path(name)
        ffmpeg("-f", "lavfi", "-i", f"testsrc2=size={w}x{h}:rate=25", "-frames:v", str(n), *codec, src)
        raw = env.path(name + ".bgr")
        write(raw, raw_frames(src))
        expected, count = reference(env, raw, w, h, 24, ["1", "0", "1", "2", "100"], name)
        rc, stdout, stderr = env.tool(src, "--defaults", "--batch", "-n", "2", "--average", "-o", name + ".avi")
        if check(rc == 0, case, f"exit code {rc}: {stderr.strip()}"):
            check(count == n // 2 and f"frames in {n}, frames out {count}," in stdout, case, stdout.strip())
            diff = first_difference(raw_frames(env.path(name + ".avi")), expected, w * h * 3)
            check(diff is None, case, f"frames differ from the byte rule on ffmpeg's decode: {diff}")

    # 30 frames/s, then 10, then 60: every output that holds times keeps them.
    src = env.path("vfr.mkv")
    ffmpeg("-f", "lavfi", "-i", f"testsrc2=size={w}x{h}:rate=30", "-frames:v", "60", "-vf",
           "settb=1/1000,setpts='if(lt(N,20),N/30,if(lt(N,40),20/30+(N-20)/10,20/30+2+(N-40)/60))/TB'",
           "-fps_mode", "passthrough", "-enc_time_base", "1/1000", "-c:v", "ffv1", src)
    times = sorted(float(t[0]) for t in probe(src, "packet=pts_time"))
    check(len(set(times)) == 60, "variable frame rate input", "the input's times are not all different")
    for ext in ("mkv", "mp4"):
        case = f"variable frame rate to {ext}"
        rc, stdout, stderr = env.tool(src, "--defaults", "--sliding", "-n", "3", "--average", "-o", "vfr-out." + ext)
        if check(rc == 0, case, f"exit code {rc}: {stderr.strip()}"):
            out_times = sorted(float(t[0]) for t in probe(env.path("vfr-out." + ext), "packet=pts_time"))
            worst = max((abs(a - b) for a, b in zip(out_times, times)), default=1)
            check(len(out_times) == 60 and worst < 0.0006, case,
                  f"{len(out_times)} frames, times off by up to {worst:.6f} s")
            # 60 frames/s in whole milliseconds: 16 and 17 ms apart.
            check("timing variable, 10.00 to 62.50 frames/s" in stdout, case, stdout.strip())
    case = "variable frame rate to avi"
    rc, stdout, stderr = env.tool(src, "--defaults", "--sliding", "-n", "3", "-o", "vfr-out.avi")
    check(rc == 0 and "an AVI holds one frame rate" in stderr and read_frames(env.path("vfr-out.avi")) == 60,
          case, f"{rc}: {stderr.strip()}")


# --- Widths that are not a multiple of 4, RGB24 and gray, through both readers --------------------

def section_widths(env):
    h, n = 18, 4
    for w in (321, 322, 323, 324, 1281):
        for pixel, bits in (("bgr24", 24), ("gray", 8)):
            src = env.path(f"{pixel}-{w}.avi")
            ffmpeg("-f", "lavfi", "-i", f"testsrc=size={w}x{h}:rate=25", "-frames:v", str(n), "-pix_fmt", pixel,
                   "-c:v", "rawvideo", src)
            check(ffprobe(src).get("width") == str(w), "widths", f"the input {src} is not {w} wide")
            raw = env.path(f"{pixel}-{w}.raw")
            write(raw, raw_frames(src, pixel))
            expected, count = reference(env, raw, w, h, bits, ["1", "0", "1", "2", "100"], f"{pixel}-{w}")
            # The default reads an uncompressed AVI straight from the file.
            for reader in ("default", "ffmpeg", "directshow"):
                case = f"{pixel} {w} wide, {reader} reader"
                out = env.path(f"{pixel}-{w}-{reader}.avi")
                chosen = [] if reader == "default" else ["--reader", reader]
                rc, stdout, stderr = env.tool(src, *chosen, "--defaults", "--batch", "-n", "2", "--average", "-o",
                                              out)
                if reader == "default":
                    check("read directly" in stderr, case, f"not read from the file: {stderr.strip()}")
                if pixel == "gray" and reader == "directshow" and w % 4:
                    # The runtime's source garbles these frames in every type it offers: refused,
                    # with the way out.
                    check(rc == 4 and "--reader ffmpeg" in stderr and not os.path.exists(out), case,
                          f"{rc}: {stderr.strip()}")
                    continue
                if not check(rc == 0, case, f"exit code {rc}: {stderr.strip()}"):
                    continue
                info = ffprobe(out)
                check(info.get("pix_fmt") == ("pal8" if bits == 8 else "bgr24") and info.get("width") == str(w),
                      case, f"written as {info}")
                actual = decode(out, bits == 8)
                if bits == 8:
                    actual = strip_gray_palette(actual, w * h, case)
                diff = first_difference(actual, expected, w * h * bits // 8)
                check(diff is None, case, f"frames differ from the byte rule: {diff}")


# --- SIGTERM and SIGHUP end a run as Ctrl+C does --------------------------------------------------

def finish(tool, timeout=60):
    """A process's output once it ends; killed if it does not end in time."""
    try:
        stdout, stderr = tool.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        tool.kill()
        stdout, stderr = tool.communicate()
    return stdout.decode(), stderr.decode()


def child_with_argument(text, folder):
    """The pid of an ffmpeg of this test's (it names `folder` or runs in it)
    whose command line holds `text`, or None."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                args = f.read().split(b"\0")
        except OSError:
            continue
        if not args or os.path.basename(args[0]) != b"ffmpeg" or not any(text.encode() in a for a in args[1:]):
            continue
        try:
            here = os.readlink(f"/proc/{pid}/cwd") == folder
        except OSError:
            here = False
        if here or any(folder.encode() in a for a in args[1:]):
            return int(pid)
    return None


def section_signals(env):
    for case, sig, name in (("SIGTERM into an mkv", signal.SIGTERM, "term.mkv"),
                            ("SIGHUP into an avi", signal.SIGHUP, "hup.avi"),
                            ("SIGTERM with the ffmpeg reader", signal.SIGTERM, "reader.avi")):
        args = ["--length", "100000", "--size", "64x48"]
        if name == "reader.avi":
            src = env.path("long.mkv")
            ffmpeg("-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-frames:v", "20000", "-c:v", "ffv1", src)
            args = [src]
        tool = env.tool_process(*args, "-o", name, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        # Until frames are being written.
        def writing():
            partial = [f for f in os.listdir(env.work) if f.startswith(name + ".partial-")]
            return partial and os.path.getsize(env.path(partial[0])) > 200000

        poll_until(writing, 60, lambda: tool.poll() is None)
        tool.send_signal(sig)
        try:
            stdout, stderr = tool.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            tool.kill()
            stdout, stderr = tool.communicate()
        stdout, stderr = stdout.decode(), stderr.decode()
        check(tool.returncode == 130 and "interrupted" in stderr, case, f"exit code {tool.returncode}: {stderr}")
        check("frames in " in stdout, case, f"no summary: {stdout}")
        out = env.path(name)
        frames = read_frames(out) if os.path.exists(out) else 0
        check(frames > 0, case, f"the output holds {frames} frames")
        leftovers = [f for f in os.listdir(env.work) if ".partial-" in f]
        check(not leftovers, case, f"temporary files left: {leftovers}")

    # Stopped as soon as the output is opened, most often before the first
    # frame reached ffmpeg: still an interruption, not an encoder failure.
    for attempt in range(3):
        case = f"SIGTERM as the run starts ({attempt + 1})"
        name = f"early{attempt}.mkv"
        tool = env.tool_process(env.path("long.mkv"), "-o", name, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        poll_until(lambda: any(f.startswith(name) for f in os.listdir(env.work)), 60,
                   lambda: tool.poll() is None, interval=0.01)
        tool.send_signal(signal.SIGTERM)
        stdout, stderr = finish(tool)
        check(tool.returncode == 130 and "interrupted" in stderr, case, f"exit code {tool.returncode}: {stderr}")

    # An encoder that someone suspended never reads again: the run still ends
    # within seconds of the signal, and leaves nothing behind.
    case = "SIGTERM with the encoder stopped"
    tool = env.tool_process("--length", "100000", "--size", "64x48", "-o", "stalled.mkv", stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    encoder = poll_until(lambda: child_with_argument("stalled.mkv", env.work), 60, lambda: tool.poll() is None)
    if encoder is None:
        check(False, case, "no encoder was started")
        tool.kill()
    else:
        os.kill(encoder, signal.SIGSTOP)
        started = time.monotonic()
        tool.send_signal(signal.SIGTERM)
        stdout, stderr = finish(tool)
        check(time.monotonic() - started < 40 and tool.returncode not in (0, None), case,
              f"exit code {tool.returncode} after {time.monotonic() - started:.0f} s: {stderr}")
        leftovers = [f for f in os.listdir(env.work) if f.startswith("stalled.mkv")]
        check(not leftovers, case, f"files left: {leftovers}")


def huge_avi(env, size):
    """A few hundred bytes of uncompressed AVI whose headers claim size x size RGB24 frames."""
    def chunk(fcc, data):
        return fcc + struct.pack("<I", len(data)) + data + (b"\0" if len(data) & 1 else b"")

    avih = struct.pack("<14I", 40000, 0, 0, 0x10, 1, 0, 1, 0, size, size, 0, 0, 0, 0)
    strh = b"vidsDIB " + struct.pack("<IHHIIIIIIIIhhhh", 0, 0, 0, 0, 1, 25, 0, 1, 0, 0xFFFFFFFF, 0, 0, 0, 0, 0)
    strf = struct.pack("<IiiHHIIiiII", 40, size, size, 1, 24, 0, (size * size * 3) & 0xFFFFFFFF, 0, 0, 0, 0)
    strl = chunk(b"LIST", b"strl" + chunk(b"strh", strh) + chunk(b"strf", strf))
    hdrl = chunk(b"LIST", b"hdrl" + chunk(b"avih", avih) + strl)
    body = b"AVI " + hdrl + chunk(b"LIST", b"movi" + chunk(b"00db", b"\x80" * 64))
    path = env.path(f"huge{size}.avi")
    write(path, b"RIFF" + struct.pack("<I", len(body)) + body)
    return path


# --- Hostile input: every way it can end a run ends it with the reason -------------------------

def section_hostile(env):
    # Frames larger than the memory the program can have: refused with the
    # figures before anything is allocated; where the bound cannot tell (an
    # address space too broken up for such blocks), the graph fails to start
    # and the run still ends with the reason, instead of spinning in a
    # half-paused graph.
    cases = [("a header claiming 26000x26000 frames, sliding", [huge_avi(env, 26000), "-n", "10", "--sliding"],
              (3,), "more than the"),
             ("a header claiming 65536x65536 frames", [huge_avi(env, 65536), "-n", "2"], (3,),
              "more than the filter takes")]
    if env.is64():
        cases.append(("561 MiB frames into an AVI file", [huge_avi(env, 14000), "-n", "2", "-o", "huge.avi"], (6,),
                      "more than an AVI file's chunks can hold"))
    if not env.is64():
        big = env.path("big.png")
        ffmpeg("-f", "lavfi", "-i", "color=c=gray:s=7000x7000", "-frames:v", "1", big)
        cases += [("7000x7000 frames in a 32-bit program, sliding", [big, "-n", "10", "--sliding"], (3,),
                   "can still address"),
                  ("7000x7000 frames in a 32-bit program, batches", [big, "-n", "10"], (1, 3), "memory")]
    for case, args, codes, words in cases:
        try:
            code, out, err = env.tool(*args, *([] if "-o" in args else ["--null"]), timeout=120)
        except subprocess.TimeoutExpired:
            code, err = None, "still running after 120 s"
        check(code in codes and words in err, case, f"exit code {code}: {err}")

    # A fault in the program is never reported with the code of a handled error.
    module = windows_path(os.path.join(env.bin, "QXVAddCrashing.dll"))
    for kind in ("fault", "abort", "throw"):
        code, out, err = env.tool("--module", module, "--null", extra_env={"QX_CRASH": kind}, timeout=120)
        check(code == 70 and "internal error" in err, f"a module that crashes the tool ({kind})",
              f"exit code {code}: {err}")

    # A settings file is read whole by the profile functions: a huge one is
    # refused by its size before it is read.
    huge = env.path("huge.ini")
    with open(huge, "wb") as f:
        f.write(b"[x]\n")
        f.truncate(300 << 20)
    code, out, err = env.tool("--settings", huge, "--null", "--length", "2", timeout=120)
    check(code == 2 and "too large for a settings file" in err, "a 300 MiB settings file",
          f"exit code {code}: {err}")

    # Names that Windows keeps for devices (legal on Linux): opening one would
    # open the serial port and wait on it for ever.
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-frames:v", "3", "-c:v", "ffv1", env.path("aux.mkv"))
    for case, args, expected in (("an input named aux.mkv", ["aux.mkv", "--null"], 3),
                                 ("an input named COM1.mkv", ["COM1.mkv", "--null"], 3),
                                 ("an output named lpt1.avi", ["--length", "2", "-o", "lpt1.avi"], 6)):
        if not os.path.exists(env.path(args[0])) and args[0].endswith(".mkv"):
            shutil.copy(env.path("aux.mkv"), env.path(args[0]))
        try:
            code, out, err = env.tool(*args, timeout=120)
        except subprocess.TimeoutExpired:
            code, err = None, "still running after 120 s"
        check(code == expected and "reserves the name" in err, case, f"exit code {code}: {err}")

    # Names a Linux file may have and a Windows one cannot: said, not "not found".
    for case, name in (("an input named with a *", "a*b.mkv"), ("an input named with a line break", "a\nb.mkv")):
        shutil.copy(env.path("aux.mkv"), env.path(name))
        code, out, err = env.tool(name, "--null", timeout=120)
        check(code == 3 and "cannot hold" in err, case, f"exit code {code}: {err}")


def patched_avi(env, name, frames, patch):
    """An uncompressed AVI from ffmpeg, its bytes changed by patch(bytearray)."""
    path = env.path(name)
    ffmpeg("-f", "lavfi", "-i", "testsrc=size=8x8:rate=25", "-frames:v", str(frames), "-c:v", "rawvideo",
           "-pix_fmt", "bgr24", path)
    with open(path, "rb") as f:
        data = bytearray(f.read())
    patch(data)
    write(path, bytes(data))
    return path


def set_rate(data, rate, scale):
    at = data.find(b"strh") + 8
    data[at + 20:at + 24] = scale.to_bytes(4, "little")
    data[at + 24:at + 28] = rate.to_bytes(4, "little")


def grow_second_frame(data):
    at = data.find(b"movi") + 4
    at += 8 + int.from_bytes(data[at + 4:at + 8], "little")
    data[at + 5] ^= 0x10  # its size 4096 bytes larger: the list walk skips the frames behind it


def section_avi_damage(env):
    """The tool's own AVI reader on damaged headers and frame lists."""
    # One frame's size damaged: a walk of the frame list would skip the frames
    # behind it; the index still points at every one, and they are read.
    clean = patched_avi(env, "clean.avi", 10, lambda data: None)
    env.tool(clean, "-n", "2", "--sliding", "-o", "clean-out.avi")
    damaged = patched_avi(env, "grown.avi", 10, grow_second_frame)
    code, out, err = env.tool(damaged, "-n", "2", "--sliding", "-o", "grown-out.avi")
    same = code == 0 and decode(env.path("grown-out.avi"), False) == decode(env.path("clean-out.avi"), False)
    check(same and "frames in 10," in out and "missing" not in out, "a damaged frame size, read by the index",
          f"exit code {code}, the same frames as the undamaged file's: {same}: {out} {err}")

    # The index damaged as well: the frame it misplaces is counted and said,
    # and the frames after it keep their times.
    def misplace_sixth(data):
        grow_second_frame(data)
        entry = data.find(b"idx1") + 8 + 16 * 5
        data[entry + 8:entry + 12] = (123).to_bytes(4, "little")

    damaged = patched_avi(env, "misplaced.avi", 10, misplace_sixth)
    code, out, err = env.tool(damaged, "-n", "2", "--sliding", "-o", "misplaced.mkv")
    times = [float(row[0]) for row in probe(env.path("misplaced.mkv"), "frame=pts_time")] if code == 0 else []
    check(code == 0 and "frames in 9," in out and "1 missing" in out and "(the file is damaged)" in err
          and len(times) == 9 and abs(times[-1] - 9 / 25) < 0.002, "a damaged index entry",
          f"exit code {code}, times {times}: {out} {err}")

    # No index to fall back on: a frame list that ends early says what is missing.
    def grow_without_index(data):
        grow_second_frame(data)
        at = data.find(b"idx1")
        data[at:at + 4] = b"JUNK"

    damaged = patched_avi(env, "noindex.avi", 10, grow_without_index)
    code, out, err = env.tool(damaged, "-n", "2", "--null")
    check(code == 0 and "8 missing" in out and "missing (the file is damaged)" in err,
          "a damaged frame list without an index", f"exit code {code}: {out} {err}")

    # A rate and scale whose product with 10^7 and the frame number needs
    # more than 64 bits: the times still rise evenly to the end.
    frames = 900
    big_scale = patched_avi(env, "scale.avi", frames, lambda d: set_rate(d, 25 << 26, 1 << 26))
    code, out, err = env.tool(big_scale, "-n", "2", "--sliding", "-o", "scale.mkv")
    times = [float(row[0]) for row in probe(env.path("scale.mkv"), "frame=pts_time")] if code == 0 else []
    check(len(times) == frames and all(b > a for a, b in zip(times, times[1:]))
          and abs(times[-1] - (frames - 1) / 25) < 0.002, "a large rate and scale",
          f"exit code {code}, {len(times)} frames, last at {times[-1] if times else None}: {err}")

    # A rate no time stamp can tell apart: timed at 25 frames/s, and said.
    fast = patched_avi(env, "fast.avi", 10, lambda d: set_rate(d, 0xFFFFFFFF, 1))
    code, out, err = env.tool(fast, "-n", "2", "--sliding", "-o", "fast.mkv")
    times = [float(row[0]) for row in probe(env.path("fast.mkv"), "frame=pts_time")] if code == 0 else []
    check(len(times) == 10 and abs(times[-1] - 9 / 25) < 0.002 and "timed at 25 frames/s" in err,
          "a rate faster than time stamps", f"exit code {code}, times {times}: {err}")


# --- On Windows the tool starts ffmpeg itself: a stand-in shows how -----------------------------

def read_fake_log(path):
    runs, current = [], None
    with open(path, encoding="utf-8") as f:
        for line in f.read().split("\n"):
            if line.startswith("program "):
                current = {"program": line[8:], "args": []}
            elif line.startswith("arg ") and current is not None:
                current["args"].append(line[4:])
            elif line == "end" and current is not None:
                runs.append(current)
    return runs


def section_launcher(env):
    fake_bin = env.path("fake bin")
    os.makedirs(fake_bin)
    for name in ("ffmpeg.exe", "ffprobe.exe"):
        shutil.copy(os.path.join(env.bin, "qxvadd_fake_ffmpeg.exe"), os.path.join(fake_bin, name))
    src = env.path("in put & more %PATH% ^!.mp4")  # anything a shell would read as its own
    write(src, b"the stand-in does not read it")
    log, frames = env.path("fake.log"), env.path("fake.frames")
    fake_env = {"QX_FAKE_FFMPEG_LOG": windows_path(log), "QX_FAKE_FFMPEG_FRAMES": windows_path(frames)}
    ffmpeg_exe = os.path.join(fake_bin, "ffmpeg.exe")

    case = "anonymous pipes from the decoder"
    rc, stdout, stderr = env.tool(src, "--ffmpeg", ffmpeg_exe, "--defaults", "--sliding", "-n", "2", "--average",
                                  "-o", "fake.avi", extra_env=fake_env)
    expected, count = reference(env, frames, 37, 21, 24, ["1", "1", "1", "2", "100"], "fake")
    if check(rc == 0, case, f"exit code {rc}: {stderr.strip()}"):
        runs = read_fake_log(log)
        # ffprobe and the decoder run side by side: in either order.
        check(sorted(r["program"] for r in runs) == ["ffmpeg.exe", "ffprobe.exe"], case, f"runs {runs}")
        for r in runs:
            check("file:" + windows_path(src) in r["args"], case,
                  f"{r['program']} did not get the input as one argument: {r['args']}")
        diff = first_difference(raw_frames(env.path("fake.avi")), expected, 37 * 21 * 3)
        check(count == 6 and diff is None, case, f"{count} frames; {diff}")
        check("timing variable" in stdout and "0 undecodable, 0 dropped" in stdout, case, stdout.strip())

    case = "anonymous pipe into the encoder"
    rc, stdout, stderr = env.tool(src, "--ffmpeg", ffmpeg_exe, "--defaults", "--sliding", "-n", "2", "--average",
                                  "-o", "fake.mkv", extra_env=fake_env)
    if check(rc == 0, case, f"exit code {rc}: {stderr.strip()}"):
        with open(env.path("fake.mkv"), "rb") as f:
            data = f.read()
        header, _, rest = data.partition(b"\n")
        check(header == b"QXFAKE 37x21 BGR\x18", case, f"header {header!r}")
        times, payload = [], b""
        while rest:
            line, _, rest = rest.partition(b"\n")
            _, t, size = line.split()
            times.append(int(t))
            payload += rest[:int(size)]
            rest = rest[int(size):]
        check(times == [0, 400000, 800000, 2000000, 2400000, 3000000], case, f"times {times}")
        check(payload == expected, case, "the frames written are not the filter's")
        encoder = read_fake_log(log)[-1]["args"]
        check("pipe:0" in encoder and encoder[-1].startswith("file:") and ".partial-" in encoder[-1], case,
              f"encoder arguments {encoder}")


# --- The runtime's own source: H.264 through the libav plugins, frames it loses -------------------

def section_directshow(env):
    w, h, n = 320, 240, 30
    src = env.path("phone.mp4")
    ffmpeg("-f", "lavfi", "-i", f"testsrc2=size={w}x{h}:rate=25", "-frames:v", str(n), "-c:v", "libx264",
           "-pix_fmt", "yuv420p", src)
    raw = env.path("phone.bgr")
    write(raw, raw_frames(src))
    reference(env, raw, w, h, 24, SLIDING4, "phone")
    case = "h264 through the runtime's source"
    rc, stdout, stderr = env.tool(src, "--reader", "directshow", "--defaults", "--sliding", "-n", "4", "--average",
                                  "-o", "ds.avi")
    if check(rc == 0, case, f"exit code {rc}: {stderr.strip()}"):
        check(f"frames in {n}, frames out {n}," in stdout and "0 missing" in stdout, case, stdout.strip())
        # Another decoder and colour conversion: close to the reference, not equal.
        quality = psnr(env.path("ds.avi"), env.path("phone.expected"), w, h)
        check(quality >= 30, case, f"PSNR {quality:.2f} dB against the reference")

    # Damaged MJPEG: the runtime's source drops frames, ffmpeg conceals the damage.
    good = env.path("good.avi")
    ffmpeg("-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-frames:v", "150", "-c:v", "mjpeg", good)
    with open(good, "rb") as f:
        data = bytearray(f.read())
    at, k = data.find(b"movi"), 0
    while True:
        at = data.find(b"00dc", at + 4)
        if at < 0 or data.find(b"idx1", at - 8, at) >= 0:
            break
        size = int.from_bytes(data[at + 4:at + 8], "little")
        if k % 4 == 1 and size > 800:
            data[at + 608:at + 708] = bytes((i * 37 + k) & 255 for i in range(100))
        k += 1
        at += 8 + size
    bad = env.path("bad.avi")
    write(bad, bytes(data))
    rc, stdout, stderr = env.tool(bad, "--reader", "directshow", "--null")
    missing = next((int(part.split()[0]) for part in stdout.split("; ") if part.endswith(" missing")), None)
    check(rc == 0 and missing and missing > 0 and "did not arrive" in stderr, "damaged mjpeg, runtime's source",
          f"{rc}: {stdout.strip()} {stderr.strip()}")
    rc, stdout, stderr = env.tool(bad, "--null")
    check(rc == 0 and "frames in 150," in stdout and "ffmpeg: mjpeg" in stderr, "damaged mjpeg, ffmpeg reader",
          f"{rc}: {stdout.strip()} {stderr.strip()}")


# --- What comes out is what went in: the sound after a stop, lost frames, warm-up, depth, encoders ---

def stream_ends(path):
    """{"video": end, "audio": end}: where each kind of stream's last packet ends, in seconds (a packet
    without a duration lasts as long as the one before it)."""
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=index,codec_type:packet=stream_index,"
                          "pts_time,duration_time", "-of", "csv=p=0", path], capture_output=True, text=True,
                         check=True).stdout
    kinds, packets = {}, {}
    for line in out.split():
        fields = line.split(",")
        if len(fields) == 2 and fields[1] in ("video", "audio"):
            kinds[fields[0]] = fields[1]
        elif len(fields) >= 3 and fields[1] != "N/A":
            packets.setdefault(fields[0], []).append(
                (float(fields[1]), float(fields[2]) if fields[2] != "N/A" else None))
    ends = {}
    for index, found in packets.items():
        found.sort()
        start, duration = found[-1]
        if duration is None:
            duration = start - found[-2][0] if len(found) > 1 else 0
        if index in kinds:
            ends[kinds[index]] = start + duration
    return ends


def summary_line(stdout):
    return next((line for line in stdout.splitlines() if line.startswith("frames in ")), "")


def section_fidelity(env):
    w, h = 160, 120
    audio_packet = 1024 / 48000  # AAC

    # Stopped early: the sound ends with the last frame written, not at the input's end.
    src = env.path("talk.mp4")
    ffmpeg("-f", "lavfi", "-i", f"testsrc2=size={w}x{h}:rate=25", "-f", "lavfi", "-i",
           "sine=frequency=440:sample_rate=48000", "-t", "10", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a",
           "aac", src)
    for case, sig, name in (("SIGTERM into an mp4 keeps only the sound of its frames", signal.SIGTERM, "term.mp4"),
                            ("Ctrl+C into an mkv keeps only the sound of its frames", signal.SIGINT, "int.mkv")):
        tool = env.tool_process(src, "--defaults", "--sliding", "-n", "2", "--average", "--realtime", "-o", name,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        # Running in real time: the first progress line comes about a second in.
        seen = b""
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and b"frames in " not in seen:
            line = tool.stderr.readline()
            if not line:
                break
            seen += line
        tool.send_signal(sig)
        stdout, stderr = finish(tool)
        stderr = seen.decode() + stderr
        if not check(tool.returncode == 130, case, f"exit code {tool.returncode}: {stderr}"):
            continue
        ends = stream_ends(env.path(name))
        video, audio = ends.get("video", 0), ends.get("audio", 0)
        check(0 < video < 8 and abs(audio - video) <= audio_packet + 0.001, case,
              f"video ends at {video:.3f} s, audio at {audio:.3f} s (one packet is {audio_packet:.3f} s)")
    case = "a complete run keeps the whole sound"
    rc, stdout, stderr = env.tool(src, "--defaults", "--sliding", "-n", "2", "--average", "-o", "whole.mp4")
    if check(rc == 0, case, f"exit code {rc}: {stderr.strip()}"):
        ends = stream_ends(env.path("whole.mp4"))
        check(ends.get("audio", 0) > 9.9 and ends.get("video", 0) > 9.9, case, f"ends {ends}")

    # A damaged file: the frames its demuxer skipped are counted as missing.
    intact = env.path("intact.mkv")
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-frames:v", "120", "-c:v", "libx264", "-g", "10",
           intact)
    data = bytearray(open(intact, "rb").read())
    for start in (len(data) // 4, len(data) * 5 // 8):
        data[start:start + 100000] = bytes(len(data[start:start + 100000]))
    damaged = env.path("damaged.mkv")
    write(damaged, bytes(data))
    for case, path, lost in (("an intact mkv", intact, False), ("an mkv with two runs zeroed", damaged, True)):
        rc, stdout, stderr = env.tool(path, "--defaults", "--sliding", "-n", "2", "--null")
        line = summary_line(stdout)
        if not check(rc == 0 and line, case, f"exit code {rc}: {stderr.strip()}"):
            continue
        came = int(line.split()[2].rstrip(","))
        missing = 120 - came
        check(lost == (missing > 0) and f"; {missing} missing" in line, case,
              f"{came} of 120 frames came: {line}")
        check(not lost or "missing:" in stderr, case, f"no warning of the lost frames: {stderr.strip()}")
    case = "a variable frame rate is no loss"
    vfr = env.path("vfr.mkv")
    ffmpeg("-f", "lavfi", "-i", f"testsrc2=size={w}x{h}:rate=30", "-frames:v", "60", "-vf",
           "settb=1/1000,setpts='if(lt(N,20),N/30,if(lt(N,40),20/30+(N-20)/10,20/30+2+(N-40)/60))/TB'",
           "-fps_mode", "passthrough", "-enc_time_base", "1/1000", "-c:v", "ffv1", vfr)
    rc, stdout, stderr = env.tool(vfr, "--defaults", "--sliding", "-n", "2", "--null")
    check(rc == 0 and "; 0 missing" in stdout, case, f"{rc}: {stdout.strip()} {stderr.strip()}")

    # Warm-up: the summary says how many outputs had a full window.
    short = env.path("three.mp4")
    ffmpeg("-f", "lavfi", "-i", f"testsrc2=size={w}x{h}:rate=25", "-frames:v", "3", "-c:v", "libx264",
           "-pix_fmt", "yuv420p", short)
    ten = env.path("ten.mkv")
    ffmpeg("-f", "lavfi", "-i", f"testsrc2=size={w}x{h}:rate=25", "-frames:v", "10", "-c:v", "ffv1", ten)
    case = "sliding warm-up in the summary"
    rc, stdout, stderr = env.tool(ten, "--defaults", "--sliding", "-n", "4", "--average", "--null")
    warm_up = "7 of 10 outputs from a full window of 4 (the first 3 passed through unchanged while it filled)"
    check(rc == 0 and warm_up in stdout, case, f"{rc}: {stdout.strip()} {stderr.strip()}")
    # Too short for one integrated frame: one error for every output, nothing written.
    for case, mode, name in (("3 frames in batches of 4 into an mp4", "--batch", "short.mp4"),
                             ("3 frames in batches of 4 into an avi", "--batch", "short.avi"),
                             ("3 frames in a sliding window of 4 into an mkv", "--sliding", "short.mkv"),
                             ("3 frames in a sliding window of 4 into an avi", "--sliding", "short-s.avi"),
                             ("3 frames in batches of 4, no output", "--batch", None)):
        out = ["-o", name] if name else ["--null"]
        rc, stdout, stderr = env.tool(short, "--defaults", mode, "-n", "4", "--average", *out)
        check(rc == 3 and "has 3 frames, fewer than the 4 that one integrated frame needs" in stderr, case,
              f"exit code {rc}: {stderr.strip()}")
        written = [f for f in os.listdir(env.work) if name and f.startswith(name)]
        check(not written, case, f"files written: {written}")

    # More bits than 8 and fields: the summary says what the 8-bit frame path does with them.
    deep = env.path("deep.mkv")
    ffmpeg("-f", "lavfi", "-i", f"testsrc2=size={w}x{h}:rate=25", "-frames:v", "6", "-c:v", "ffv1", "-pix_fmt",
           "yuv420p10le", deep)
    fields = env.path("fields.mpg")
    ffmpeg("-f", "lavfi", "-i", f"testsrc2=size={w}x{h}:rate=25", "-frames:v", "6", "-c:v", "mpeg2video", "-flags",
           "+ildct+ilme", "-top", "1", fields)
    for case, path, depth, scan in (("10-bit input", deep, True, False), ("interlaced input", fields, False, True),
                                    ("8-bit progressive input", ten, False, False)):
        rc, stdout, stderr = env.tool(path, "--defaults", "--sliding", "-n", "2", "--null")
        line = summary_line(stdout)
        if check(rc == 0, case, f"exit code {rc}: {stderr.strip()}"):
            check(depth == ("input 10-bit (yuv420p10le), integrated at 8 bits" in line), case, line)
            check(scan == ("input interlaced (top field first), its fields integrated as frames" in line), case,
                  line)

    # --codec av1: the fastest AV1 encoder this ffmpeg has, named in the summary.
    encoders = subprocess.run(["ffmpeg", "-hide_banner", "-encoders"], capture_output=True, text=True).stdout
    names = [line.split()[1] for line in encoders.splitlines() if len(line.split()) > 1 and line.split()[0][:1] == "V"]
    chosen = next((n for n in ("libsvtav1", "libaom-av1") if n in names), None)
    case = "--codec av1"
    if chosen:
        rc, stdout, stderr = env.tool(ten, "--defaults", "--sliding", "-n", "2", "--codec", "av1", "-o", "av1.mkv",
                                      timeout=600)
        if check(rc == 0, case, f"exit code {rc}: {stderr.strip()}"):
            check(f"video encoded by {chosen}" in stdout, case, f"{chosen} expected: {stdout.strip()}")
            check(probe(env.path("av1.mkv"), "stream=codec_name") == [["av1"]], case, "not AV1")


# --- Nothing left out without a word: subtitles, image sequences, times and rates -----------------

SRT = "1\n00:00:00,500 --> 00:00:01,500\nhello\n\n2\n00:00:02,000 --> 00:00:03,000\nworld\n"


def subtitle_text(path):
    """The file's first subtitle stream: (start, duration, text) of each cue, the times as stored (ffmpeg's
    own SRT output would count them from the file's start)."""
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "s:0", "-show_entries",
                          "packet=pts_time,duration_time,size", "-of", "csv=p=0", path], capture_output=True,
                         text=True, check=True).stdout
    # mov_text fills the gaps between cues with empty samples (a 2-byte length of 0).
    times = [tuple(round(float(v), 3) for v in line.split(",")[:2]) for line in out.split()
             if int(line.split(",")[2]) > 2]
    srt = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:s:0", "-f", "srt", "-"],
                         capture_output=True, text=True).stdout
    texts = [" ".join(block.splitlines()[2:]) for block in srt.strip().split("\n\n") if len(block.splitlines()) >= 3]
    return [t + (text,) for t, text in zip(times, texts)] if len(times) == len(texts) else [("cues", times, texts)]


def stream_starts(path):
    """{"video": start, "audio": start, ...} in seconds, of the first stream of each kind."""
    starts = {}
    for kind, start in probe(path, "stream=codec_type,start_time"):
        starts.setdefault(kind, float(start))
    return starts


def section_carried(env):
    w, h = 160, 120
    srt = env.path("talk.srt")
    with open(srt, "w") as f:
        f.write(SRT)
    mkv = env.path("subs.mkv")
    ffmpeg("-f", "lavfi", "-i", f"testsrc2=size={w}x{h}:rate=25", "-f", "lavfi", "-i", "sine=sample_rate=48000",
           "-i", srt, "-t", "4", "-map", "0", "-map", "1", "-map", "2", "-c:v", "libx264", "-pix_fmt", "yuv420p",
           "-c:a", "aac", "-c:s", "srt", mkv)
    mp4 = env.path("subs.mp4")
    ffmpeg("-i", mkv, "-map", "0", "-c:v", "copy", "-c:a", "copy", "-c:s", "mov_text", mp4)
    opus_mkv = env.path("subs-opus.mkv")  # Opus: what webm takes as it is
    ffmpeg("-i", mkv, "-map", "0", "-c:v", "copy", "-c:a", "libopus", "-c:s", "copy", opus_mkv)
    cues = subtitle_text(mkv)
    check(len(cues) == 2, "subtitled inputs", f"the input's cues: {cues}")
    for case, src, name, codec, summary in (
            ("SRT in an mkv into an mkv", mkv, "srt.mkv", "subrip", "subtitles copied (subrip)"),
            ("mov_text in an mp4 into an mkv", mp4, "from-mp4.mkv", "subrip", "subtitles converted to srt (mov_text)"),
            ("SRT in an mkv into an mp4", mkv, "to.mp4", "mov_text", "subtitles converted to mov_text (subrip)"),
            ("SRT into a webm", opus_mkv, "to.webm", "webvtt", "subtitles converted to webvtt (subrip)")):
        rc, stdout, stderr = env.tool(src, "--defaults", "--sliding", "-n", "2", "--average", "-o", name)
        if not check(rc == 0, case, f"exit code {rc}: {stderr.strip()}"):
            continue
        out = env.path(name)
        check(["subtitle", codec] in [list(reversed(row)) for row in probe(out, "stream=codec_name,codec_type")],
              case, f"streams {probe(out, 'stream=codec_type,codec_name')}")
        check(subtitle_text(out) == subtitle_text(src), case, f"cues {subtitle_text(out)}, the input's "
              f"{subtitle_text(src)}")
        check(summary in stdout, case, stdout.strip())
    for case, args, name, words in (
            ("--no-subtitles", ["--no-subtitles"], "none.mkv", "subtitles left out (--no-subtitles)"),
            ("subtitles into an avi", [], "subs.avi", "subtitles left out (subrip: an AVI")):
        rc, stdout, stderr = env.tool(mkv, "--defaults", "--sliding", "-n", "2", *args, "-o", name)
        if check(rc == 0, case, f"exit code {rc}: {stderr.strip()}"):
            check(words in stdout, case, stdout.strip())
            kinds = [row[0] for row in probe(env.path(name), "stream=codec_type")]
            check("subtitle" not in kinds, case, f"streams {kinds}")
    case = "subtitles into the stream"
    tool = env.tool_process(mkv, "--defaults", "--sliding", "-n", "2", "-o", "-", stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    _, stderr = tool.communicate(timeout=300)
    stderr = stderr.decode("utf-8", "replace")
    check(tool.returncode == 0 and "subtitles left out (subrip: the stream carries video and sound only)" in stderr,
          case, f"exit code {tool.returncode}: {stderr[-800:]}")
    case = "a stop mid-run cuts the subtitles with the sound"
    long_srt = env.path("long.srt")
    with open(long_srt, "w") as f:
        f.write("".join(f"{i + 1}\n00:00:{i:02d},000 --> 00:00:{i:02d},500\ncue {i}\n\n" for i in range(10)))
    long_mkv = env.path("long.mkv")
    ffmpeg("-f", "lavfi", "-i", f"testsrc2=size={w}x{h}:rate=25", "-f", "lavfi", "-i", "sine=sample_rate=48000",
           "-i", long_srt, "-t", "10", "-map", "0", "-map", "1", "-map", "2", "-c:v", "libx264", "-pix_fmt",
           "yuv420p", "-c:a", "aac", "-c:s", "srt", long_mkv)
    tool = env.tool_process(long_mkv, "--defaults", "--sliding", "-n", "2", "--realtime", "-o", "cut.mkv",
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    seen = b""
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and b"frames in " not in seen:
        line = tool.stderr.readline()
        if not line:
            break
        seen += line
    tool.send_signal(signal.SIGINT)
    finish(tool)
    if check(tool.returncode == 130, case, f"exit code {tool.returncode}: {seen.decode()}"):
        video_end = stream_ends(env.path("cut.mkv")).get("video", 0)
        starts = [c[0] for c in subtitle_text(env.path("cut.mkv"))]
        check(0 < video_end < 8 and starts and max(starts) <= video_end, case,
              f"video ends at {video_end:.3f} s, cues start at {starts}")

    # Image sequences: a number field or wildcards, at --input-rate (25 by default).
    os.makedirs(env.path("seq"), exist_ok=True)
    ffmpeg("-f", "lavfi", "-i", f"testsrc2=size={w}x{h}:rate=25", "-frames:v", "12", env.path("seq/img%03d.png"))
    raw = env.path("seq.bgr")
    write(raw, raw_frames(env.path("seq/img%03d.png")))
    expected, count = reference(env, raw, w, h, 24, SLIDING4, "seq")
    for case, pattern, rate, said in (
            ("a numbered image sequence", env.path("seq/img%03d.png"), None, "25.000 frames/s (the default"),
            ("a relative numbered sequence", "seq/img%03d.png", "30000/1001", "29.970 frames/s (--input-rate)"),
            ("a sequence by wildcards", env.path("seq/*.png"), "12", "12.000 frames/s (--input-rate)")):
        rate_args = ["--input-rate", rate] if rate else []
        rc, stdout, stderr = env.tool(pattern, *rate_args, "--defaults", "--sliding", "-n", "4", "--average",
                                      "--codec", "ffv1", "-o", "seq.mkv", "-f")
        if not check(rc == 0, case, f"exit code {rc}: {stderr.strip()}"):
            continue
        check(f"input an image sequence at {said}" in stdout and "frames in 12, frames out 12," in stdout, case,
              stdout.strip())
        diff = first_difference(raw_frames(env.path("seq.mkv")), expected, w * h * 3)
        check(diff is None, case, f"frames differ from the byte rule: {diff}")
        stated = probe(env.path("seq.mkv"), "stream=r_frame_rate")[0][0]
        check(stated == {None: "25/1", "30000/1001": "30000/1001", "12": "12/1"}[rate], case, f"rate {stated}")
    case = "a sequence with no image"
    rc, stdout, stderr = env.tool(env.path("seq/none%03d.png"), "--defaults", "--null")
    check(rc == 3 and "no image of the sequence" in stderr, case, f"exit code {rc}: {stderr.strip()}")

    # Times and rates as the input has them.
    opus = env.path("opus.webm")
    ffmpeg("-f", "lavfi", "-i", f"testsrc2=size={w}x{h}:rate=30", "-f", "lavfi", "-i", "sine=sample_rate=48000",
           "-t", "2", "-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-c:a", "libopus", opus)
    for case, src, name in (("Opus from a webm into a webm keeps the input's times", opus, "opus-out.webm"),
                            ("Opus from a webm into an mkv keeps the input's times", opus, "opus-out.mkv"),
                            ("Opus and subtitles from an mkv into an mkv", opus_mkv, "opus-subs.mkv")):
        rc, stdout, stderr = env.tool(src, "--defaults", "--sliding", "-n", "2", "-o", name)
        if check(rc == 0, case, f"exit code {rc}: {stderr.strip()}"):
            got, want = stream_starts(env.path(name)), stream_starts(src)
            check(all(abs(got.get(k, 99) - v) < 0.0015 for k, v in want.items()), case,
                  f"starts {got}, the input's {want}")
    case = "AAC encoded to Opus for a webm: the video and subtitles keep their times"
    rc, stdout, stderr = env.tool(mkv, "--defaults", "--sliding", "-n", "2", "-o", "encoded.webm")
    if check(rc == 0 and "encoded to libopus" in stdout, case, f"exit code {rc}: {stdout.strip()} {stderr.strip()}"):
        got, want = stream_starts(env.path("encoded.webm")), stream_starts(mkv)
        check(abs(got.get("video", 99) - want["video"]) < 0.0015, case, f"starts {got}, the input's {want}")
        check(subtitle_text(env.path("encoded.webm")) == cues, case, f"cues {subtitle_text(env.path('encoded.webm'))}")
    case = "30 frames/s in milliseconds is 30 frames/s"
    rc, stdout, stderr = env.tool(opus, "--defaults", "--sliding", "-n", "2", "--null")
    check(rc == 0 and "timing constant, 30.000 frames/s" in stdout, case, f"{rc}: {stdout.strip()} {stderr}")
    case = "a variable rate into an avi: the rate written is said"
    vfr = env.path("vfr.mkv")
    ffmpeg("-f", "lavfi", "-i", f"testsrc2=size={w}x{h}:rate=30", "-frames:v", "60", "-vf",
           "settb=1/1000,setpts='if(lt(N,20),N/30,if(lt(N,40),20/30+(N-20)/10,20/30+2+(N-40)/60))/TB'",
           "-fps_mode", "passthrough", "-enc_time_base", "1/1000", "-c:v", "ffv1", vfr)
    for mode, name in (("--sliding", "vfr-s.avi"), ("--batch", "vfr-b.avi")):
        rc, stdout, stderr = env.tool(vfr, "--defaults", mode, "-n", "3", "-o", name)
        if check(rc == 0, case, f"exit code {rc}: {stderr.strip()}"):
            num, den = probe(env.path(name), "stream=r_frame_rate")[0][0].split("/")
            written = f"AVI written at {int(num) / int(den):.3f} frames/s"
            check(written in stdout and f"evenly at {int(num) / int(den):.3f} frames/s" in stderr, case,
                  f"{written} expected: {stdout.strip()}")
    case = "an input with sound only"
    sound = env.path("sound.m4a")
    ffmpeg("-f", "lavfi", "-i", "sine=sample_rate=48000", "-t", "1", "-c:a", "aac", sound)
    rc, stdout, stderr = env.tool(sound, "--defaults", "--null")
    check(rc == 3 and "holds no video stream" in stderr, case, f"exit code {rc}: {stderr.strip()}")
    case = "messages name the paths as they were given"
    rc, stdout, stderr = env.tool(env.path("missing dir/clip.mp4"), "--defaults", "--null")
    check(rc == 3 and env.path("missing dir/clip.mp4") in stderr and "Z:\\" not in stderr, case, stderr.strip())
    rc, stdout, stderr = env.tool(mkv, "--defaults", "-o", env.path("named.mkv"))
    check(rc == 0 and f"output: {env.path('named.mkv')}," in stderr and "Z:\\" not in stdout + stderr, case,
          stderr.strip())


SECTIONS = {"encode": section_encode, "inputs": section_inputs, "widths": section_widths,
            "signals": section_signals, "launcher": section_launcher, "directshow": section_directshow,
            "hostile": section_hostile, "avi-damage": section_avi_damage, "fidelity": section_fidelity,
            "carried": section_carried}

if __name__ == "__main__":
    if len(sys.argv) != 4 or sys.argv[1] not in SECTIONS:
        sys.exit(f"usage: media_tests.py {{{'|'.join(SECTIONS)}}} BUILD_DIR WORK_DIR")
    for program in ("ffmpeg", "ffprobe"):
        if not shutil.which(program):
            sys.exit(f"{program} is needed (scripts/setup.sh installs it)")
    run_suite(SECTIONS[sys.argv[1]], sys.argv[2], sys.argv[3])
    if failures:
        print(f"{len(failures)} check(s) failed")
        sys.exit(1)
    print("all checks passed")
