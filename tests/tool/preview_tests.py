#!/usr/bin/env python3
"""The preview as an instrument, under Wine and Xvfb: its keys, its status line, its snapshots, the picture's
aspect, and a capture device's formats and own pages beside it.

    preview_tests.py SECTION BUILD_DIR WORK_DIR      (under xvfb-run)

SECTION is one of: keys, aspect, device. Every key is pressed as a person would, in the window; what it changed
in the filter is read back from the title (written from what IQXVAdd says) and the tool's own lines, and from
the picture, against frames the engine's reference integrator computes.
"""
import os
import re
import shutil
import subprocess
import sys

import tool_tests as t
from tool_tests import CAMERA, Display, check, decode, finish, mean_difference, poll_until, windows_path

W, H, RATE = 160, 120, 25
CLIP = ["--size", f"{W}x{H}", "--noise", "35", "--seed", "5", "--defaults"]
FRAME = W * H * 3


class Frames:
    """Frames of a raw file (top-down BGR), read when asked for: long clips stay on disk."""

    def __init__(self, path, size):
        self.path, self.size = path, size
        self.count = os.path.getsize(path) // size

    def __len__(self):
        return self.count

    def __getitem__(self, k):
        with open(self.path, "rb") as f:
            f.seek(k * self.size)
            return f.read(self.size)


def clip_reference(env, name, length, enable, sliding, average, n, factors):
    """The built-in clip of CLIP through the reference; factors: one value for every slot."""
    factors = ",".join([factors] * 10)
    path = env.path(name + ".expected")
    env.windows_program("qxvadd_reference.exe", "clip", str(W), str(H), "0", str(length), "350", "5", str(enable),
                        str(sliding), str(average), str(n), factors, windows_path(path))
    return Frames(path, FRAME)


def raw_reference(env, name, frames, sliding, average, n, factors, w=W, h=H):
    """The reference integration of the given frames alone (a window that starts with the first of them)."""
    factors = ",".join([factors] * 10)
    source, path = env.path(name + ".raw"), env.path(name + ".expected")
    with open(source, "wb") as f:
        for frame in frames:
            f.write(frame)
    env.windows_program("qxvadd_reference.exe", "raw", windows_path(source), str(w), str(h), "24", "1", str(sliding),
                        str(average), str(n), factors, windows_path(path))
    return Frames(path, w * h * 3)


def camera_reference(env, name, w, h, length, enable, sliding, average, n):
    path = env.path(name + ".expected")
    env.windows_program("qxvadd_reference.exe", "camera", str(w), str(h), str(length), str(enable), str(sliding),
                        str(average), str(n), "100", windows_path(path))
    return Frames(path, w * h * 3)


class Preview:
    """One run with its window: keys pressed in it, its title, its picture, its lines on stderr."""

    def __init__(self, env, d, *args, title="qxvadd: "):
        self.env, self.d = env, d
        self.tool = d.start_tool(*args)
        self.area = d.wait_for("client", title) if d.wait_for_line(self.tool, "filter: ") else None
        self.started = t.time.monotonic()
        self.window = None
        if self.area:
            found = d.xdotool("search", "--name", "^qxvadd: ").split()
            self.window = found[0] if found else None

    def running(self):
        return self.tool.poll() is None

    def title(self):
        return self.d.xdotool("getwindowname", self.window) if self.window else ""

    def stderr(self):
        self.tool.files[1].seek(0)
        return self.tool.files[1].read()

    def key(self, name):
        """The key pressed in the window, which a click first makes the active one where it is not."""
        if not self.d.probe("foreground", "qxvadd: "):
            # (A move to where the pointer already is would keep --sync waiting.)
            area = self.d.probe("client", "qxvadd: ") or self.area
            self.d.xdotool("mousemove", "--sync", str(area[0] + 5), str(area[1] + 5), "click", "1")
            poll_until(lambda: self.d.probe("foreground", "qxvadd: "), 10, self.running)
        self.d.xdotool("key", name)

    def wait_title(self, words, seconds=30):
        return poll_until(lambda: all(w in self.title() for w in words) and self.title(), seconds, self.running)

    def wait_line(self, pattern, after=0, seconds=30):
        """The first match of pattern on stderr past offset `after`."""
        return poll_until(lambda: re.search(pattern, self.stderr()[after:]), seconds, self.running)

    def shows(self, frames, name, span=3 * RATE, seconds=30):
        """Waits until the picture is one of `frames` near the clock's frame: (found, index, difference)."""
        def measure():
            area = self.d.probe("client", "qxvadd: ") or self.area
            picture = self.d.picture((area[0], area[1], W, H), self.env.path(name))
            at = int((t.time.monotonic() - self.started) * RATE)
            return t.best_match(picture, frames, min(at, len(frames) - 1), span)
        found, (k, diff) = self.d.wait_until(measure, lambda m: m[0] is not None and m[1] < 1.0, seconds=seconds)
        return found, k, diff

    def end(self, seconds=30):
        if self.running() and self.window:
            self.key("q")
        return finish(self.tool, seconds)


def section_keys(env, d):
    length, factors = 2000, "50"
    summed = clip_reference(env, "sum4", length, 1, 1, 0, 4, factors)
    averaged = clip_reference(env, "avg4", length, 1, 1, 1, 4, factors)
    averaged5 = clip_reference(env, "avg5", length, 1, 1, 1, 5, factors)
    averaged3 = clip_reference(env, "avg3", length, 1, 1, 1, 3, factors)
    inputs = clip_reference(env, "input", length, 0, 1, 0, 4, factors)
    avi = env.path("keys.avi")
    p = Preview(env, d, "--preview", *CLIP, "--length", str(length), "--sliding", "-n", "4", "--factors", factors,
                "--no-average", "-o", avi, title="qxvadd: the built-in clip - sliding window of 4 frames")
    case = "preview keys: the window"
    if not check(p.area is not None and p.area[2:] == [W, H], case, f"no {W}x{H} window: {p.area}"):
        finish(p.tool, 1)
        return

    # The status for known settings: N x 40 ms, the sum of the four factors of 50 %, the measured rate.
    case = "status line"
    status = re.compile(r"N 4, sliding, sum \| exposure 160 ms \| gain x2\.00 \| ([0-9.]+) frames/s \| clipped ")
    shown = poll_until(lambda: status.search(p.title()), 30, p.running)
    check(shown and 15 <= float(shown.group(1)) <= 30, case, f"title: {p.title()}")
    found, k, diff = p.shows(summed, "sum.png")
    check(found, case, f"the window does not show the sum of 4 (best {k}, {diff:.2f})")

    # Each key: the filter's settings as IQXVAdd gives them back (the tool's line and the title), and the
    # picture that the new settings give.
    for case, key, line, title, frames in [
        ("A turns averaging on", "a", "filter: sliding window of 4 frames, factors 50 50 50 50, averaging on",
         ["N 4, sliding, average | exposure 160 ms | gain x0.50"], averaged),
        ("+ adds a frame", "plus", "filter: sliding window of 5 frames, factors 50 50 50 50 50, averaging on",
         ["N 5, sliding, average | exposure 200 ms | gain x0.50"], averaged5),
        ("- takes a frame away", "minus", "filter: sliding window of 4 frames", ["N 4, sliding, average"], averaged),
        ("- again", "minus", "filter: sliding window of 3 frames", ["N 3, sliding, average | exposure 120 ms"],
         averaged3),
        ("Space turns the effect off", "space", "filter: effect off: every frame passes unchanged", ["effect off | exposure 40 ms | gain x1.00"], inputs),
        ("Space turns it on again", "space", "filter: sliding window of 3 frames", ["N 3, sliding, average"],
         averaged3),
    ]:
        mark = len(p.stderr())
        pressed = t.time.monotonic()
        p.key(key)
        said = p.wait_line(re.escape(line), mark)
        check(said, case, f"no '{line}' on stderr: {p.stderr()[mark:].strip()}")
        check(p.wait_title(title), case, f"the title does not say {title}: {p.title()}")
        told = t.time.monotonic() - pressed
        found, k, diff = p.shows(frames, key + ".png")
        print(f"{case}: said in {told:.1f} s, shown after {t.time.monotonic() - pressed:.1f} s: best match frame "
              f"{k}, mean difference {diff:.2f}", flush=True)
        check(found, case, f"the picture is not what the new settings give (best {k}, {diff:.2f})")

    # S: the integrated frame and its input frame, as PNG beside the output, named with the frame number.
    case = "S writes two PNG files"
    late = None
    mark = len(p.stderr())
    p.key("s")
    said = p.wait_line(r"snapshot: output frame (\d+) to (\S+\.png), its input frame to (\S+\.png)", mark)
    if check(said, case, f"no snapshot line: {p.stderr()[mark:].strip()}"):
        k = int(said.group(1))
        names = [os.path.basename(said.group(i).replace("\\", "/")) for i in (2, 3)]
        check(all(n.startswith(f"keys-{k:06d}-") for n in names), case, f"names {names}")
        paths = [env.path(n) for n in names]
        written = poll_until(lambda: all(os.path.exists(x) for x in paths), 30)
        if check(written, case, f"{paths} not written"):
            output, source = (poll_until(lambda x=x: len(decode(x, False)) == FRAME and decode(x, False), 30)
                              for x in paths)
            # Output frame k came from input frame k or a little later (a change of N lets a few frames
            # through without an output): the one the input PNG shows, exactly.
            j = next((j for j in range(k, min(k + 30, len(inputs))) if inputs[j] == source), None)
            check(j is not None, case, f"the input PNG is none of the input frames {k} to {k + 29}")
            if j is not None:
                late = j - k
                check(output == averaged3[j], case, f"the output PNG is not the integrated frame of input frame {j} "
                      f"({mean_difference(output or b'', averaged3[j]):.2f})")

    # R: every output frame from the restart on is the window of the frames after it alone.
    case = "R restarts the window"
    mark = len(p.stderr())
    p.key("r")
    said = p.wait_line(r"window restarted before input frame (\d+)", mark)
    restart = int(said.group(1)) if said else None
    check(restart is not None, case, f"no restart line: {p.stderr()[mark:].strip()}")

    # 1 and F: the picture at its own size, and as large as the screen takes, its aspect kept.
    case = "F fits the screen"
    p.key("f")
    fitted = poll_until(lambda: (lambda a: a if a and a[2] > 2 * W else None)(d.probe("client", "qxvadd: ")), 30)
    check(fitted and abs(fitted[2] * H - fitted[3] * W) <= W and fitted[3] > 2 * H, case,
          f"client area {fitted}: not a larger {W}:{H}")
    case = "1 shows the picture at 1:1"
    p.key("1")
    actual = poll_until(lambda: (lambda a: a if a and a[2:] == [W, H] else None)(d.probe("client", "qxvadd: ")), 30)
    check(actual, case, f"client area {d.probe('client', 'qxvadd: ')}")
    found, k, diff = p.shows(averaged3, "actual.png")
    check(found, case, f"the picture at 1:1 is not the integrated frame (best {k}, {diff:.2f})")

    case = "H lists the keys"
    mark = len(p.stderr())
    p.key("h")
    check(p.wait_line("preview keys: S snapshot", mark), case, f"stderr: {p.stderr()[mark:].strip()}")

    case = "q ends the run"
    rc, stdout, stderr = p.end()
    check(rc == 0 and "frames in " in stdout, case, f"exit code {rc}: {stdout.strip()} {stderr.strip()}")
    if restart is None or rc != 0:
        return
    case = "R restarts the window"
    written = decode(avi, False)
    count = len(written) // FRAME
    # The inputs that gave no output (while N changed) all came before the snapshot, which pairs an output
    # frame with its input frame.
    if not check(late is not None, case, "no snapshot to pair output and input frames with"):
        return
    check(f"frames out {count}," in stdout and restart - late < count, case,
          f"restart at input frame {restart}, {count} frames written: {stdout.strip()}")
    after = raw_reference(env, "restarted", (inputs[k] for k in range(restart, count + late)), 1, 1, 3, factors)
    differ = [i for i in range(restart - late, count) if written[i * FRAME:(i + 1) * FRAME] != after[i + late - restart]]
    check(not differ, case, f"{len(differ)} of the {count + late - restart} frames after the restart are not the "
                            f"window of the frames after it alone (first {differ[:1]})")
    # Without the restart the frames just after it would hold older frames too.
    i = restart - late + 1
    if i < count:
        check(written[i * FRAME:(i + 1) * FRAME] != averaged3[restart + 1], case,
              "the frame after the restart is that of an unbroken window: no evidence")


def letterboxed(picture, w, h, box):
    """Whether the picture (w x h, top-down BGR) shows bars of one colour outside box (x, y, bw, bh) and a
    picture inside it."""
    def column(x, top, bottom):
        return {picture[(y * w + x) * 3:(y * w + x) * 3 + 3] for y in range(top, bottom)}
    x, y, bw, bh = box
    bars = set()
    for c in list(range(0, max(x - 2, 0))) + list(range(min(x + bw + 2, w), w)):
        bars |= column(c, 0, h)
    inside = set()
    for c in range(x + 4, x + bw - 4, 7):
        inside |= column(c, y + 2, y + bh - 2)
    return len(bars) <= 1 and len(inside) > 20


def section_aspect(env, d):
    # A window made wider than the picture's aspect shows it letterboxed: as large as fits, centred, with
    # bars beside it, however the window came to its size.
    case = "a resized window letterboxes the picture"
    tool = d.start_tool("--preview", *CLIP)
    area = d.wait_for("client", "qxvadd: ") if d.wait_for_line(tool, "filter: ") else None
    window = d.probe("window", "qxvadd: ")
    if check(area and window, case, f"no window: {area}"):
        frame_w, frame_h = window[2] - area[2], window[3] - area[3]
        subprocess.run([env.loader(), os.path.join(env.bin, "qxvadd_window_probe.exe"), "resize", "qxvadd: ",
                        str(400 + frame_w), str(150 + frame_h)], env=d.vars, capture_output=True, timeout=60)
        resized = poll_until(lambda: (lambda a: a if a and a[2:] == [400, 150] else None)(
            d.probe("client", "qxvadd: ")), 30)
        if check(resized, case, f"the window was not resized: {d.probe('client', 'qxvadd: ')}"):
            # 160:120 in 400x150: 200x150 in the middle.
            shown, _ = d.wait_until(
                lambda: letterboxed(d.picture(resized, env.path("letterbox.png")), 400, 150, (100, 0, 200, 150)),
                bool)
            check(shown, case, "the picture is not 200x150 in the middle with bars beside it")
    if area:
        d.xdotool("mousemove", "--sync", str(area[0] + 5), str(area[1] + 5), "click", "1")
        poll_until(lambda: d.probe("foreground", "qxvadd: "), 10)
        d.xdotool("key", "q")
    rc, _, stderr = finish(tool, 30)
    check(rc == 0, case, f"exit code {rc}: {stderr.strip()}")

    # Frames larger than the screen (1024x768): the window fits it, and the picture keeps its aspect. The
    # built-in clip, and a file of portrait frames (a phone's) made by ffmpeg.
    portrait = env.path("portrait.avi")
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=432x960:rate=25", "-frames:v", "250",
                    "-pix_fmt", "bgr24", "-c:v", "rawvideo", "-y", portrait], check=True, timeout=120)
    for case, w, h, source in [("landscape larger than the screen", 1600, 600, ["--size", "1600x600", "--noise", "0"]),
                               ("portrait larger than the screen", 400, 1000, ["--size", "400x1000", "--noise", "0"]),
                               ("portrait file larger than the screen", 432, 960, [windows_path(portrait)])]:
        tool = d.start_tool("--preview", *source, "--defaults")
        area = d.wait_for("client", "qxvadd: ") if d.wait_for_line(tool, "filter: ") else None
        window = d.probe("window", "qxvadd: ")
        finish(tool, 30) if not area else None
        if not check(area and window, case, f"no window: {area}"):
            continue
        check(abs(area[2] * h - area[3] * w) <= max(w, h), case, f"client area {area[2:]}: not {w}:{h} within a pixel")
        check(window[0] >= 0 and window[1] >= 0 and window[0] + window[2] <= 1024 and window[1] + window[3] <= 768,
              case, f"the window {window} runs past the 1024x768 screen")
        d.xdotool("mousemove", "--sync", str(area[0] + 5), str(area[1] + 5), "click", "1")
        poll_until(lambda: d.probe("foreground", "qxvadd: "), 10)
        d.xdotool("key", "q")
        rc, _, stderr = finish(tool, 30)
        check(rc == 0, case, f"exit code {rc}: {stderr.strip()}")


def section_device(env, d):
    dll = windows_path(os.path.join(env.bin, "QXTestCamera.dll"))
    case = "device format and settings beside the preview"
    if not check(subprocess.run(["wine", "regsvr32", "/s", dll], env=d.vars, timeout=120).returncode == 0, case,
                 "regsvr32 failed"):
        return
    try:
        avi, folder = env.path("camera.avi"), env.path("shots")
        os.makedirs(folder, exist_ok=True)
        p = Preview(env, d, "--device", CAMERA, "--device-format", "320x240@10", "--device-settings", "--preview",
                    "--defaults", "--length", "300", "-o", avi, "--snapshots", folder,
                    title='qxvadd: the device "QXVAdd Test Camera"')
        check(p.area is not None and p.area[2:] == [320, 240], case, f"no 320x240 window: {p.area}")
        # Two frames of 100 ms in each batch: 200 ms, at twice the brightness.
        check(p.wait_title(["N 2, batch, sum | exposure 200 ms | gain x2.00"]), case, f"title: {p.title()}")
        page = d.wait_for("control", "Properties for QXVAdd Test Camera", "2101")
        frame = d.probe("window", "Properties for QXVAdd Test Camera")
        check(page is not None and frame and p.area and frame[0] >= p.area[0] + 320, case,
              f"the device's page {page} in {frame}, not beside the picture {p.area}")
        restart = None
        if p.area:
            p.key("s")
            said = p.wait_line(r"snapshot: output frame (\d+) to (\S+\.png), its input frame to (\S+\.png)")
            names = [os.path.basename(said.group(i).replace("\\", "/")) for i in (2, 3)] if said else []
            check(said and poll_until(lambda: all(os.path.exists(os.path.join(folder, n)) for n in names), 30),
                  case, f"no snapshots in {folder}: {os.listdir(folder)} {p.stderr().strip()}")
            # R in batches: the batch under way is dropped, and the next one starts with the next frame.
            mark = len(p.stderr())
            p.key("r")
            said = p.wait_line(r"window restarted before input frame (\d+)", mark)
            restart = int(said.group(1)) if said else None
            check(restart is not None, "R restarts a batch", f"no restart line: {p.stderr()[mark:].strip()}")
            if restart is not None:
                # A few batches after it before the end.
                poll_until(lambda: int((re.findall(r"frames in (\d+),", p.stderr()) or ["0"])[-1]) > restart + 8,
                           30, p.running)
        rc, stdout, stderr = p.end()
        check(rc == 0 and "10.000 frames/s" in stderr, case, f"exit code {rc}: {stdout.strip()} {stderr.strip()}")
        written = decode(avi, False) if rc == 0 else b""
        size = 320 * 240 * 3
        count = len(written) // size
        frames_in = int((re.findall(r"frames in (\d+),", stdout) or ["0"])[0])
        before = restart // 2 if restart is not None else count
        batches = camera_reference(env, "camera", 320, 240, 2 * before, 1, 0, 0, 2)
        check(count > before and written[:before * size] == b"".join(batches[k] for k in range(before)), case,
              f"{count} frames of 320x240: the first {before} are not the reference")
        if restart is not None and count > before:
            case = "R restarts a batch"
            inputs = camera_reference(env, "camera-input", 320, 240, frames_in, 0, 0, 0, 2)
            after = raw_reference(env, "camera-after", (inputs[k] for k in range(restart, frames_in)), 0, 0, 2, "100",
                                  320, 240)
            differ = [i for i in range(before, count) if written[i * size:(i + 1) * size] != after[i - before]]
            check(not differ, case, f"{len(differ)} of the {count - before} batches after the restart at input frame "
                                    f"{restart} are not those of the frames after it alone (first {differ[:1]})")
        # A snapshot folder that is not there: said before the run.
        case = "snapshots into a folder that is not there"
        tool = d.start_tool("--preview", *CLIP, "--snapshots", env.path("nowhere"))
        rc, _, stderr = finish(tool, 60)
        check(rc == 6 and "there is no such folder" in stderr, case, f"exit code {rc}: {stderr.strip()}")
    finally:
        subprocess.run(["wine", "regsvr32", "/s", "/u", dll], env=d.vars, timeout=120)


SECTIONS = {"keys": section_keys, "aspect": section_aspect, "device": section_device}

if __name__ == "__main__":
    if len(sys.argv) != 4 or sys.argv[1] not in SECTIONS:
        sys.exit(f"usage: preview_tests.py {{{'|'.join(SECTIONS)}}} BUILD_DIR WORK_DIR")
    if not os.environ.get("DISPLAY"):
        sys.exit("the preview sections need a display: run them under xvfb-run")
    for program in ("ffmpeg", "ffprobe", "xdotool", "import"):
        if not shutil.which(program):
            sys.exit(f"{program} is needed (scripts/setup.sh installs it)")
    section = sys.argv[1]

    def suite(env):
        d = Display(env, f"wineprefix-x11-{section}")
        try:
            SECTIONS[section](env, d)
        finally:
            d.stop()
            # The reference frames of long clips take hundreds of megabytes: not kept.
            for name in os.listdir(env.work):
                if name.endswith((".expected", ".raw")):
                    os.remove(env.path(name))

    t.run_suite(suite, sys.argv[2], sys.argv[3])
    if t.failures:
        print(f"{len(t.failures)} check(s) failed")
        sys.exit(1)
    print("all checks passed")
