#!/usr/bin/env python3
"""qxvadd-run's instruments around the filter, under Wine: the clipped share
of the output, the window's restarts, dark frames subtracted and made.

    live_tests.py SECTION BUILD_DIR WORK_DIR

SECTION is one of: clip, restart, dark. Inputs are small files made here
frame by frame; outputs are compared byte for byte with the engine's
reference integration (qxvadd_reference) of the frames they must come from.
"""
import json
import os
import random
import re
import subprocess
import sys

import tool_tests
from tool_tests import check, decode, first_difference, strip_gray_palette, windows_path


def pixel_format(gray):
    return "gray" if gray else "bgr24"


def write_raw(path, frames):
    with open(path, "wb") as f:
        f.write(b"".join(frames))


def make_avi(env, name, frames, w, h, gray, late_from=None):
    """An uncompressed AVI of top-down packed frames at 25 frames/s; with late_from, an FFV1 mkv whose frames
    from that one on come 5 frame durations late."""
    raw = env.path(name + ".raw")
    write_raw(raw, frames)
    fmt = pixel_format(gray)
    if late_from is None:
        out = env.path(name + ".avi")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", fmt, "-s", f"{w}x{h}", "-r", "25",
                        "-i", raw, "-c:v", "rawvideo", "-pix_fmt", fmt, out], check=True)
    else:
        out = env.path(name + ".mkv")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", fmt, "-s", f"{w}x{h}", "-r", "25",
                        "-i", raw, "-vf", f"setpts=(N+5*gte(N\\,{late_from}))/(25*TB)", "-fps_mode", "passthrough", "-c:v", "ffv1",
                        out], check=True)
    return out, raw


def make_png(env, name, frame, w, h, gray):
    raw = env.path(name + ".raw")
    write_raw(raw, [frame])
    out = env.path(name + ".png")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", pixel_format(gray), "-s",
                    f"{w}x{h}", "-i", raw, "-pix_fmt", "gray" if gray else "rgb24", out], check=True)
    return out


def output_frames(path, w, h, gray, case):
    frame_bytes = w * h * (1 if gray else 3)
    data = decode(path, gray)
    if gray:
        data = strip_gray_palette(data, frame_bytes, case)
    return [data[i:i + frame_bytes] for i in range(0, len(data), frame_bytes)]


def reference(env, name, frames, w, h, gray, sliding, average, n, factors):
    """The rule applied to these frames alone, frame by frame."""
    raw, out = env.path(name + ".ref-in"), env.path(name + ".ref-out")
    write_raw(raw, frames)
    env.windows_program("qxvadd_reference.exe", "raw", windows_path(raw), str(w), str(h), "8" if gray else "24", "1",
                        str(sliding), str(average), str(n), factors, windows_path(out))
    with open(out, "rb") as f:
        data = f.read()
    size = w * h * (1 if gray else 3)
    return [data[i:i + size] for i in range(0, len(data), size)]


def filter_args(sliding, average, n, factors):
    return ["--defaults", "--sliding" if sliding else "--batch", "--average" if average else "--no-average",
            "-n", str(n), "--factors", factors]


# --- Clipping ------------------------------------------------------------------------------------

CLIP_CASES = [
    # name, gray, white pixels of 40x25, --clip-warn given (None: the default 1 %), warning expected
    ("gray-default-warning", True, 50, None, True),
    ("rgb-default-warning", False, 50, None, True),
    ("gray-under-the-level", True, 50, "10", False),
    ("gray-warning-off", True, 50, "0", False),
    ("rgb-just-under-one-percent", False, 9, None, False),
]


def section_clip(env):
    """Frames of level 20 with K pixels at 200: the sum of two has exactly those K pixels at 255."""
    w, h = 40, 25
    for name, gray, white, warn, warned in CLIP_CASES:
        at = set(random.Random(white).sample(range(w * h), white))
        bpp = 1 if gray else 3
        frame = b"".join(bytes([200 if i in at else 20] * bpp) for i in range(w * h))
        src, _ = make_avi(env, name, [frame] * 4, w, h, gray)
        summary = env.path(name + ".json")
        args = ["--quiet", *filter_args(0, 0, 2, "100"), src, "--null", "--summary-json", summary]
        if warn is not None:
            args += ["--clip-warn", warn]
        rc, stdout, stderr = env.tool(*args)
        if not check(rc == 0, name, f"exit code {rc}: {stderr.strip()}"):
            continue
        share = 100.0 * white / (w * h)
        expected = f"clipped: {share:.3f}% of output bytes at 255 (at most {share:.3f}% in a frame, output frame 0"
        check(expected in stdout, name, f"summary lacks '{expected}': {stdout.strip()}")
        with open(summary, encoding="utf-8") as f:
            clipped = json.load(f)["clipped"]
        check(clipped and abs(clipped["share_255"] - share) < 1e-3 and clipped["max_frame"] == 0
              and clipped["frames_counted"] >= 1, name, f"the JSON summary's clipped share: {clipped}")
        said = re.findall(r"warning: output frame (\d+) has ([\d.]+)% of its bytes at 255", stderr)
        if warned:
            check(said == [("0", f"{share:.2f}")], name, f"one warning of frame 0 at {share:.2f}% expected: {stderr}")
        else:
            check(not said, name, f"no warning expected: {stderr}")


# --- Restarts ------------------------------------------------------------------------------------

def scene_frames(seed, count, w, h, gray, base, slope):
    rng = random.Random(seed)
    bpp = 1 if gray else 3
    return [bytes(max(0, min(255, base + slope * (x % 40) + rng.randint(-6, 6)))
                  for _ in range(h) for x in range(w) for _ in range(bpp)) for _ in range(count)]


RESTART_CASES = [
    # name, gray, sliding, average, N, factors
    ("sliding-average", True, 1, 1, 3, "100"),
    ("sliding-weighted", False, 1, 0, 4, "60,50,40,30"),
    ("batch-sum", True, 0, 0, 3, "100,50,25"),
]


def after_cut(outputs, cut, sliding, n):
    """The output frames made after the cut: in batch mode, the restart leaves the unfinished batch out."""
    return outputs[cut:] if sliding else outputs[cut // n:]


def section_restart(env):
    w, h, cut, length = 44, 30, 8, 17
    for name, gray, sliding, average, n, factors in RESTART_CASES:
        frames = scene_frames(1, cut, w, h, gray, 50, 2) + scene_frames(2, length - cut, w, h, gray, 200, -3)
        src, _ = make_avi(env, name, frames, w, h, gray)
        alone = reference(env, name + "-after", frames[cut:], w, h, gray, sliding, average, n, factors)
        for restart in (True, False):
            case = f"{name}{'' if restart else '-without-restart'}"
            out = env.path(case + "-out.avi")
            summary = env.path(case + ".json")
            args = ["--quiet", *filter_args(sliding, average, n, factors), src, "-o", out, "--summary-json", summary]
            rc, stdout, stderr = env.tool(*(args + (["--restart-on-cut"] if restart else [])))
            if not check(rc == 0, case, f"exit code {rc}: {stderr.strip()}"):
                continue
            made = after_cut(output_frames(out, w, h, gray, case), cut, sliding, n)
            if restart:
                diff = first_difference(b"".join(made), b"".join(alone), w * h * (1 if gray else 3))
                check(diff is None, case, f"after the cut the output is not the rule on the frames after it: {diff}")
                check("window restarted 1 time, at input frame 8 (cut)" in stdout, case, f"summary: {stdout}")
                with open(summary, encoding="utf-8") as f:
                    restarts = json.load(f)["restarts"]
                check(restarts == [{"frame": 8, "cause": "cut"}], case, f"the JSON summary's restarts: {restarts}")
            else:
                check(made != alone, case, "without --restart-on-cut the outputs after the cut do not mix the scenes")
                check("restarted" not in stdout, case, f"a restart reported: {stdout}")

    # A threshold of 0 leaves cuts out; a gap in the time stamps still restarts.
    case = "cuts-left-out"
    frames = scene_frames(1, cut, w, h, True, 50, 2) + scene_frames(2, length - cut, w, h, True, 200, -3)
    src, _ = make_avi(env, case, frames, w, h, True)
    rc, stdout, stderr = env.tool("--quiet", *filter_args(1, 1, 3, "100"), src, "--null", "--restart-on-cut=0")
    check(rc == 0 and "window not restarted" in stdout, case, f"exit code {rc}: {stdout} {stderr}")

    # A frame the AVI's index misplaces is lost on the way, with no gap in the times after it: the reader
    # marks the frame after it as a discontinuity, where the window restarts.
    case = "lost-frame"
    frames = scene_frames(4, 12, w, h, True, 120, 1)
    src, _ = make_avi(env, case, frames, w, h, True)
    with open(src, "rb") as f:
        data = bytearray(f.read())
    entry = data.find(b"idx1") + 8 + 16 * 5
    data[entry + 8:entry + 12] = (123).to_bytes(4, "little")
    with open(src, "wb") as f:
        f.write(data)
    out = env.path(case + "-out.avi")
    rc, stdout, stderr = env.tool("--quiet", *filter_args(1, 1, 3, "100"), src, "-o", out, "--restart-on-cut")
    if check(rc == 0, case, f"exit code {rc}: {stderr.strip()}"):
        check("window restarted 1 time, at input frame 5 (discontinuity)" in stdout, case, f"summary: {stdout}")
        alone = reference(env, case + "-after", frames[6:], w, h, True, 1, 1, 3, "100")
        diff = first_difference(b"".join(output_frames(out, w, h, True, case)[5:]), b"".join(alone), w * h)
        check(diff is None, case, f"after the lost frame the output is not the rule on the frames after it: {diff}")

    for name, sliding, n in (("time-gap-sliding", 1, 3), ("time-gap-batch", 0, 3)):
        # One scene throughout; frames 8 on come 5 frame durations late.
        frames = scene_frames(3, length, w, h, True, 90, 1)
        src, _ = make_avi(env, name, frames, w, h, True, late_from=cut)
        out = env.path(name + "-out.avi")
        rc, stdout, stderr = env.tool("--quiet", *filter_args(sliding, 1, n, "100"), "--reader", "ffmpeg", src, "-o",
                                      out, "--restart-on-cut")
        if not check(rc == 0, name, f"exit code {rc}: {stderr.strip()}"):
            continue
        check("window restarted 1 time, at input frame 8 (time gap)" in stdout, name, f"summary: {stdout}")
        alone = reference(env, name + "-after", frames[cut:], w, h, True, sliding, 1, n, "100")
        made = after_cut(output_frames(out, w, h, True, name), cut, sliding, n)
        diff = first_difference(b"".join(made), b"".join(alone), w * h)
        check(diff is None, name, f"after the gap the output is not the rule on the frames after it: {diff}")


# --- Dark frames ---------------------------------------------------------------------------------

def noise_frame(rng, w, h, bpp, low, high):
    return bytes(rng.randint(low, high) for _ in range(w * h * bpp))


def subtract(frame, dark):
    return bytes(max(0, a - b) for a, b in zip(frame, dark))


def section_dark(env):
    rng = random.Random(21)
    # 46 pixels wide: RGB24 rows carry padding in the filter's frames.
    # The ffmpeg reader gives top-down rows, the AVI reader bottom-up ones: the dark frame follows either.
    for name, gray, w, h, kind, reader in (("dark-rgb-png", False, 46, 30, "png", None),
                                           ("dark-gray-png", True, 40, 30, "png", None),
                                           ("dark-rgb-avi", False, 46, 30, "avi", None),
                                           ("dark-gray-png-top-down", True, 40, 30, "png", "ffmpeg")):
        bpp = 1 if gray else 3
        frames = [noise_frame(rng, w, h, bpp, 0, 255) for _ in range(6)]
        dark = noise_frame(rng, w, h, bpp, 0, 90)
        src, _ = make_avi(env, name, frames, w, h, gray)
        reader_args = []
        if reader:
            encoded = env.path(name + ".mkv")
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", src, "-c:v", "ffv1", encoded], check=True)
            src, reader_args = encoded, ["--reader", reader]
        dark_path = make_png(env, name + "-dark", dark, w, h, gray) if kind == "png" else \
            make_avi(env, name + "-dark", [dark], w, h, gray)[0]
        out = env.path(name + "-out.avi")
        rc, stdout, stderr = env.tool("--quiet", *filter_args(0, 0, 2, "100"), src, *reader_args, "--dark", dark_path,
                                      "-o", out)
        if not check(rc == 0, name, f"exit code {rc}: {stderr.strip()}"):
            continue
        expected = reference(env, name, [subtract(f, dark) for f in frames], w, h, gray, 0, 0, 2, "100")
        diff = first_difference(b"".join(output_frames(out, w, h, gray, name)), b"".join(expected), w * h * bpp)
        check(diff is None, name, f"the output is not the rule on (input - dark): {diff}")

    for name, gray, count, k, reader in (("make-dark-rgb", False, 7, "7", None),
                                         ("make-dark-gray-default", True, 40, None, None),
                                         ("make-dark-gray-by-ffmpeg", True, 12, "9", "ffmpeg")):
        w, h, bpp = 46, 30, 1 if gray else 3
        frames = [noise_frame(rng, w, h, bpp, 0, 255) for _ in range(count)]
        src, _ = make_avi(env, name, frames, w, h, gray)
        if reader:
            # Lossless, decoded by the ffmpeg reader, which is stopped after the frames taken.
            encoded = env.path(name + ".mkv")
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", src, "-c:v", "ffv1", encoded], check=True)
            src = encoded
        out = env.path(name + ".png")
        rc, stdout, stderr = env.tool("--quiet", src, "--make-dark", out, *(["--dark-frames", k] if k else []),
                                      *(["--reader", reader] if reader else []))
        if not check(rc == 0, name, f"exit code {rc}: {stderr.strip()}"):
            continue
        used = frames[:int(k) if k else 32]
        mean = bytes((sum(column) + len(used) // 2) // len(used) for column in zip(*used))
        made = decode(out, False)  # BGR, as ffmpeg gives a gray PNG too
        if gray:
            made = made[::3]
        check(made == mean, name, f"the dark frame is not the rounded mean: {first_difference(made, mean, len(mean))}")

    # What is refused, each before anything is written.
    w, h = 46, 30
    src, _ = make_avi(env, "refused-input", [noise_frame(rng, w, h, 3, 0, 255)] * 3, w, h, False)
    wrong_size = make_png(env, "refused-size", noise_frame(rng, 44, h, 3, 0, 20), 44, h, False)
    wrong_format = make_png(env, "refused-format", noise_frame(rng, w, h, 1, 0, 20), w, h, True)
    not_an_image = env.path("refused-text.png")
    with open(not_an_image, "w") as f:
        f.write("not a picture\n")
    for case, args, code, said in (
            ("dark-of-another-size", ["--dark", wrong_size], 3, "is 44x30 RGB24, the input is 46x30 RGB24"),
            ("dark-of-another-format", ["--dark", wrong_format], 3, "is 46x30 8-bit gray, the input is 46x30 RGB24"),
            ("dark-not-an-image", ["--dark", not_an_image], 3, "a PNG or a one-frame uncompressed AVI"),
            ("dark-missing", ["--dark", env.path("none.png")], 3, "file not found"),
            ("make-dark-short-input", ["--make-dark", env.path("short.png"), "--dark-frames", "4"], 3,
             "gave 3 frames, fewer than the 4 asked for")):
        out = env.path(case + "-out.avi")
        rc, stdout, stderr = env.tool("--quiet", src, *args, *([] if "--make-dark" in args else ["-o", out]))
        check(rc == code and said in stderr, case, f"exit code {rc} ({code} expected): {stderr.strip()}")
        check(not any(p.startswith(case) for p in os.listdir(env.work)), case, "an output was written")
        if "--make-dark" in args:
            check(not os.path.exists(env.path("short.png")), case, "a dark frame was written")


def camera_dark(env):
    """The two steps with the test camera: a dark frame made with it, then taken off its frames."""
    dll = windows_path(os.path.join(env.bin, "QXTestCamera.dll"))
    reg = subprocess.run([tool_tests.WINE_RUN, env.prefix, "regsvr32", "/s", dll], capture_output=True)
    if not check(reg.returncode == 0, "camera-dark", f"regsvr32 failed: {reg.returncode}"):
        return
    w, h, length, k = 160, 120, 6, 4
    raw = env.path("camera-frames.raw")
    env.windows_program("qxvadd_reference.exe", "camera", str(w), str(h), str(length), "0", "0", "0", "2", "100",
                        windows_path(raw))
    with open(raw, "rb") as f:
        data = f.read()
    size = w * h * 3
    frames = [data[i:i + size] for i in range(0, len(data), size)]

    case = "camera-make-dark"
    dark_path = env.path("camera-dark.png")
    rc, stdout, stderr = env.tool("--quiet", "--device", tool_tests.CAMERA, "--make-dark", dark_path, "--dark-frames",
                                  str(k), timeout=60)
    if not check(rc == 0, case, f"exit code {rc}: {stderr.strip()}"):
        return
    mean = bytes((sum(column) + k // 2) // k for column in zip(*frames[:k]))
    made = decode(dark_path, False)
    check(made == mean, case, f"the dark frame is not the rounded mean: {first_difference(made, mean, size)}")

    case = "camera-dark"
    out = env.path("camera-dark-out.avi")
    rc, stdout, stderr = env.tool("--quiet", *filter_args(0, 0, 2, "100"), "--device", tool_tests.CAMERA, "--length",
                                  str(length), "--dark", dark_path, "-o", out, timeout=60)
    if check(rc == 0, case, f"exit code {rc}: {stderr.strip()}"):
        expected = reference(env, case, [subtract(f, made) for f in frames], w, h, False, 0, 0, 2, "100")
        diff = first_difference(b"".join(output_frames(out, w, h, False, case)), b"".join(expected), size)
        check(diff is None, case, f"the output is not the rule on (camera frame - dark): {diff}")


def section_dark_all(env):
    section_dark(env)
    camera_dark(env)


SECTIONS = {"clip": section_clip, "restart": section_restart, "dark": section_dark_all}

if __name__ == "__main__":
    if len(sys.argv) != 4 or sys.argv[1] not in SECTIONS:
        sys.exit(f"usage: live_tests.py {{{'|'.join(SECTIONS)}}} BUILD_DIR WORK_DIR")
    tool_tests.run_suite(lambda env: SECTIONS[sys.argv[1]](env), sys.argv[2], sys.argv[3])
    if tool_tests.failures:
        print(f"{len(tool_tests.failures)} check(s) failed")
        sys.exit(1)
    print("all checks passed")
