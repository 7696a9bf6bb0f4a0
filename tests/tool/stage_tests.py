#!/usr/bin/env python3
"""qxvadd-run's stages around the filter under Wine: the rows the graph's
source is asked for, the AVI file from its writer thread, the PNG snapshots
from their encoders, and a write that fails in the middle of a run.

    stage_tests.py BUILD_DIR WORK_DIR
"""
import os
import re
import resource
import signal
import struct
import subprocess
import sys

import tool_tests
from tool_tests import check, decode, ffprobe, first_difference, windows_path


def expected_clip(env, name, w, h, length, sliding, average, n):
    path = env.path(name + ".expected")
    count = int(env.windows_program("qxvadd_reference.exe", "clip", str(w), str(h), "0", str(length), "200", "1",
                                    "1", str(sliding), str(average), str(n), "100", windows_path(path)))
    with open(path, "rb") as f:
        return count, f.read()


def source_gives_top_down_rows(env):
    """The graph's source is asked for top-down rows, which spare it turning
    every frame over; Wine's gives them. The output is the same either way."""
    case = "source-top-down-rows"
    w, h, n = 64, 48, 8
    src = env.path(case + ".avi")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", f"testsrc=size={w}x{h}:rate=25",
                    "-frames:v", str(n), "-pix_fmt", "bgr24", "-c:v", "rawvideo", src], check=True)
    out = env.path(case + "-out.avi")
    rc, stdout, stderr = env.tool("--defaults", "--off", "--reader", "directshow", src, "-o", out)
    if not check(rc == 0, case, f"exit code {rc}: {stderr.strip()}"):
        return
    check(re.search(r"input:.*top-down", stderr), case, f"the input line does not say top-down: {stderr.strip()}")
    check(decode(out, False) == decode(src, False), case, "the frames passed through changed")


def write_avi(path, w, h, bits, frames, top_down=False, empty_after=None):
    """A minimal uncompressed AVI, as another program might write it: one video
    stream, BI_RGB rows padded to 32 bits, an empty chunk (a dropped frame)
    after frame `empty_after`, an idx1 index."""
    stride = (w * bits + 31) // 32 * 4
    size = stride * h
    palette = b"".join(bytes([i, i, i, 0]) for i in range(256)) if bits == 8 else b""

    def chunk(fourcc, data):
        return fourcc + struct.pack("<I", len(data)) + data + (b"\0" if len(data) & 1 else b"")

    def lst(kind, data):
        return chunk(b"LIST", kind + data)

    count = len(frames) + (1 if empty_after is not None else 0)
    avih = struct.pack("<10I4I", 40000, 0, 0, 0x10, count, 0, 1, size, w, h, 0, 0, 0, 0)
    # fccType, handler, flags, priority, language, initial frames, scale, rate, start, length, buffer size,
    # quality, sample size, frame rectangle.
    strh = struct.pack("<4sIIHHIIIIIIII4h", b"vids", 0, 0, 0, 0, 0, 1, 25, 0, count, size, 0xFFFFFFFF, 0, 0, 0, w, h)
    strf = struct.pack("<IiiHHIIiiII", 40, w, -h if top_down else h, 1, bits, 0, size, 0, 0,
                       256 if bits == 8 else 0, 0) + palette
    hdrl = lst(b"hdrl", chunk(b"avih", avih) + lst(b"strl", chunk(b"strh", strh) + chunk(b"strf", strf)))
    movi = b""
    for k, frame in enumerate(frames):
        assert len(frame) == size
        movi += chunk(b"00db", frame)
        if k == empty_after:
            movi += chunk(b"00db", b"")
    body = b"AVI " + hdrl + lst(b"movi", movi) + chunk(b"idx1", b"")
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def avi_reader(env):
    """Uncompressed AVI files are read by the tool itself: rows padded or
    not, bottom-up or top-down, colour or gray, with a dropped frame, cut
    short, and in several OpenDML segments; each passes the filter switched
    off unchanged."""
    import random
    rnd = random.Random(5)
    for w, h, bits, top_down in ((321, 5, 24, False), (322, 4, 8, False), (323, 3, 24, True), (1281, 2, 8, True)):
        case = f"avi-reader-{w}x{h}-{bits}bit-{'top-down' if top_down else 'bottom-up'}"
        stride = (w * bits + 31) // 32 * 4
        row = w * bits // 8
        frames = [b"".join(bytes(rnd.randrange(256) for _ in range(row)) + bytes(stride - row) for _ in range(h))
                  for _ in range(4)]
        src = env.path(case + ".avi")
        write_avi(src, w, h, bits, frames, top_down, empty_after=1)
        out = env.path(case + "-out.avi")
        rc, stdout, stderr = env.tool("--defaults", "--off", src, "-o", out)
        if not check(rc == 0, case, f"exit code {rc}: {stderr.strip()}"):
            continue
        check("frames in 4, frames out 4," in stdout and "1 dropped" in stdout, case, f"summary: {stdout.strip()}")
        check("marks 1 frames as dropped" in stderr, case, f"no word of the empty frame: {stderr}")
        gray = bits == 8
        # The frames as written, top row first and unpadded, as ffmpeg decodes the output.
        expected = b""
        for frame in frames:
            rows = [frame[y * stride:y * stride + row] for y in range(h)]
            expected += b"".join(rows if top_down else rows[::-1])
        actual = decode(out, gray)
        if gray:
            actual = tool_tests.strip_gray_palette(actual, w * h, case)
        diff = first_difference(actual, expected, row * h)
        check(diff is None, case, f"the frames passed through changed: {diff}")
        check(ffprobe(out).get("pix_fmt") == ("pal8" if gray else "bgr24"), case, "the output's pixel format")

    # A file cut short (a recording that never finished): the frames that are
    # whole are read, and the run says where the file ends.
    w, h = 16, 4
    stride = w * 3
    frames = [bytes([k * 40 + 1]) * (stride * h) for k in range(4)]
    whole = env.path("avi-reader-whole.avi")
    write_avi(whole, w, h, 24, frames)
    with open(whole, "rb") as f:
        data = f.read()
    last = data.rindex(b"00db")
    for where, cut in (("inside the last frame", last + 8 + stride), ("inside its chunk header", last + 3)):
        case = f"avi-reader-cut-{where.replace(' ', '-')}"
        src = env.path(case + ".avi")
        with open(src, "wb") as f:
            f.write(data[:cut])
        out = env.path(case + "-out.avi")
        rc, stdout, stderr = env.tool("--defaults", "--off", src, "-o", out)
        if not check(rc == 0, case, f"exit code {rc}: {stderr.strip()}"):
            continue
        check("frames in 3, frames out 3," in stdout and "1 missing" in stdout, case, f"summary: {stdout.strip()}")
        check("is cut short: it ends after 3 whole frames" in stderr, case, f"no word of the cut: {stderr}")
        check(decode(out, False) == b"".join(frames[:3]), case, "the whole frames passed through changed")

    case = "avi-reader-segments"
    env.windows_program("qxvadd_avi_segments.exe", windows_path(env.work))
    for name, gray in (("rgb-topdown", False), ("gray", True)):
        out = env.path(f"{case}-{name}.avi")
        rc, stdout, stderr = env.tool("--defaults", "--off", env.path(name + ".avi"), "-o", out)
        if check(rc == 0, case, f"{name}: exit code {rc}: {stderr.strip()}"):
            check(decode(out, gray) == decode(env.path(name + ".avi"), gray), case, f"{name}: frames changed")


def long_clip_to_avi(env):
    """More frames than the writer keeps at once: the writer thread takes them
    in order while the stream goes on, and every one arrives."""
    case = "avi-from-the-writer-thread"
    w, h, length = 64, 48, 150
    out = env.path(case + ".avi")
    rc, stdout, stderr = env.tool("--quiet", "--defaults", "--size", f"{w}x{h}", "--length", str(length),
                                  "--sliding", "-n", "3", "--average", "-o", out)
    if not check(rc == 0, case, f"exit code {rc}: {stderr.strip()}"):
        return
    count, expected = expected_clip(env, case, w, h, length, 1, 1, 3)
    check(ffprobe(out).get("nb_read_frames") == str(count) == str(length), case, "frame count")
    diff = first_difference(decode(out, False), expected, w * h * 3)
    check(diff is None, case, f"pixels differ from the reference integration: {diff}")


def snapshots_from_the_encoders(env):
    """Snapshots every few frames come from several encoding threads: each
    file is its output frame, colour and gray."""
    w, h, length, every = 64, 48, 60, 7
    for gray in (False, True):
        case = "png-every-7-" + ("gray" if gray else "rgb24")
        pattern = env.path(case + "-%03d.png")
        args = ["--quiet", "--defaults", "--size", f"{w}x{h}", "--length", str(length), "--sliding", "-n", "2",
                "--png", pattern, "--png-every", str(every), "--null"]
        rc, stdout, stderr = env.tool(*(args + (["--gray"] if gray else [])))
        if not check(rc == 0, case, f"exit code {rc}: {stderr.strip()}"):
            continue
        path = env.path(case + ".expected")
        env.windows_program("qxvadd_reference.exe", "clip", str(w), str(h), "1" if gray else "0", str(length), "200",
                            "1", "1", "1", "0", "2", "100", windows_path(path))
        with open(path, "rb") as f:
            expected = f.read()
        frame = w * h * (1 if gray else 3)
        for k in range(0, length, every):
            png = subprocess.run(["ffmpeg", "-v", "error", "-i", pattern % k, "-f", "rawvideo", "-pix_fmt",
                                  "gray" if gray else "bgr24", "-"], capture_output=True).stdout
            check(png == expected[k * frame:(k + 1) * frame], case, f"snapshot {k} is not output frame {k}")
        written = sorted(f for f in os.listdir(env.work) if f.startswith(case) and f.endswith(".png"))
        check(len(written) == (length + every - 1) // every, case, f"{len(written)} snapshots written")


def write_fails_midway(env):
    """The file system refuses a write in the middle of the run (a file size
    limit stands in for a full disk): the run stops with the output error,
    and neither the target nor the temporary file is left. The program runs
    under Wine directly: the wrapper's process broker would give it back the
    signal that ends a process at the limit, which is ignored here so that
    the write fails instead."""
    case = "avi-write-fails-midway"
    out = env.path(case + ".avi")

    def limit_file_size():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (2_000_000, 2_000_000))

    tool_env = dict(os.environ, WINEDLLOVERRIDES="mscoree,mshtml=;winealsa.drv=d")
    p = subprocess.run([tool_tests.WINE_RUN, env.prefix, os.path.join(env.bin, "qxvadd-run.exe"), "--module",
                        windows_path(os.path.join(env.bin, "QXVAdd.dll")), "--quiet", "--size", "320x240",
                        "--length", "100", "-o", windows_path(out)],
                       cwd=env.work, env=tool_env, capture_output=True, text=True, timeout=300,
                       preexec_fn=limit_file_size)
    env.checked("qxvadd-run.exe", p.returncode, p.stdout, p.stderr)
    check(p.returncode == 6, case, f"exit code {p.returncode}, 6 expected: {p.stderr.strip()}")
    check("cannot write the output file" in p.stderr, case, f"message: {p.stderr.strip()}")
    left = [f for f in os.listdir(env.work) if f.startswith(case)]
    check(not left, case, f"files left behind: {left}")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: stage_tests.py BUILD_DIR WORK_DIR")
    def stages(env):
        source_gives_top_down_rows(env)
        avi_reader(env)
        long_clip_to_avi(env)
        snapshots_from_the_encoders(env)
        write_fails_midway(env)

    tool_tests.run_suite(stages, sys.argv[1], sys.argv[2])
    if tool_tests.failures:
        print(f"{len(tool_tests.failures)} check(s) failed")
        sys.exit(1)
    print("all checks passed")
