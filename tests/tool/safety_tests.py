#!/usr/bin/env python3
"""The files a run must never destroy, under Wine: the input (named as an
output, a settings file or any name a snapshot pattern gives over the run),
files that links in the output folder point to, and existing outputs when a
run fails part way (ffmpeg ends early, the disk fills).

    safety_tests.py BUILD_DIR WORK_DIR
"""
import os
import resource
import signal
import subprocess
import sys

import tool_tests
from tool_tests import Env, check, ffprobe, windows_path


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-v", "error", "-y", *args], check=True)


def small_avi(path, frames):
    ffmpeg("-f", "lavfi", "-i", "testsrc=size=32x32:rate=25", "-frames:v", str(frames), "-pix_fmt", "bgr24",
           "-c:v", "rawvideo", path)


def content(path):
    """The file's bytes, None when it is gone."""
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def leftovers(env):
    return [f for f in os.listdir(env.work) if ".partial-" in f]


def inputs_never_written(env):
    """No file the run writes may be the input: not the output, not the
    settings file, not any name a snapshot pattern gives over the run (not
    only frame 0's), compared as the system compares names (without regard
    to case); nor may two of the run's own files share a name."""
    os.makedirs(env.path("in"))
    for name in ("small.avi", "s004.avi", "Clip-004.avi"):
        small_avi(env.path(os.path.join("in", name)), 6)
    # Beside no other input: this run writes snapshots beside it.
    os.makedirs(env.path("alone"))
    small_avi(env.path("alone/s003.avi"), 6)
    ffmpeg("-f", "lavfi", "-i", "testsrc=size=32x32:rate=25", "-frames:v", "3", env.path("in/clip.mp4"))
    kept = {name: content(env.path(os.path.join("in", name))) for name in os.listdir(env.path("in"))}
    kept_alone = content(env.path("alone/s003.avi"))
    inp = lambda name: env.path(os.path.join("in", name))
    cases = [
        # name, arguments, exit code, words the message must hold
        ("settings file is the input", [inp("small.avi"), "--null", "--save-settings", inp("small.avi"), "--force"],
         6, "is the input file"),
        ("settings file is the mp4 input", [inp("clip.mp4"), "--null", "--save-settings", inp("clip.mp4"), "--force"],
         6, "is the input file"),
        ("settings file is the input in capitals",
         [inp("small.avi"), "--null", "--save-settings", inp("SMALL.AVI"), "--force"], 6, "is the input file"),
        ("settings file is the output", ["--length", "2", "-o", env.path("o.avi"), "--save-settings",
                                         env.path("o.avi"), "--force"], 6, "name the same file"),
        ("snapshot 4 is the input", [inp("s004.avi"), "--off", "--png", inp("s%03d.avi"), "--png-every", "2", "--force",
                                     "--null"], 6, "would overwrite the input file"),
        ("snapshot 4 is the input in other case", [inp("Clip-004.avi"), "--off", "--png", inp("clip-%03d.avi"), "--png-every",
                                                   "2", "--force", "--null"], 6, "would overwrite the input file"),
        ("input snapshot 4 is the input", [inp("s004.avi"), "--off", "--png", env.path("o%d.png"), "--png-input",
                                           inp("s%03d.avi"), "--force", "--null"], 6,
         "would overwrite the input file"),
        ("two snapshot names alike", ["--length", "3", "--png", env.path("x.png"), "--png-input", env.path("x.png"),
                                      "--png-frames", "1", "--null"], 6, "name the same file"),
        ("two patterns that meet at frame 12", ["--length", "20", "--png", env.path("a%d.png"), "--png-input",
                                                env.path("a1%d.png"), "--null"], 6, "name the same file"),
        ("a snapshot is the output", ["--length", "5", "-o", env.path("x1.avi"), "--png", env.path("x%d.avi")], 6,
         "name the same file"),
        # What the run cannot reach is no clash.
        ("snapshot 3 is never taken", [env.path("alone/s003.avi"), "--off", "--png", env.path("alone/s%03d.avi"),
                                       "--png-every", "2", "--force", "--null"], 0, ""),
        ("two patterns that never meet", ["--length", "10", "--png", env.path("b%d.png"), "--png-input",
                                          env.path("b1%d.png"), "--null"], 0, ""),
    ]
    for name, args, code, words in cases:
        rc, _, stderr = env.tool(*args)
        check(rc == code, name, f"exit code {rc}, {code} expected; stderr: {stderr.strip()}")
        check(words in stderr, name, f"message without '{words}': {stderr.strip()}")
        for f, data in kept.items():
            if not check(content(inp(f)) == data, name, f"the input {f} was changed"):
                with open(inp(f), "wb") as restored:
                    restored.write(data)
    check(content(env.path("alone/s003.avi")) == kept_alone, "snapshot 3 is never taken", "the input was changed")
    for name in ("o.avi", "x.png", "x1.avi", "a12.png"):
        check(not os.path.exists(env.path(name)), "refused runs", f"{name} was written")
    check(not leftovers(env), "refused runs", f"temporary files left: {leftovers(env)}")


def planted_links(env):
    """Links planted in a writable output folder under the names a temporary
    file might get (here: every process id Wine hands out) are never followed:
    the file they point to stays as it was, the output arrives whole, and the
    links stay links."""
    victim = env.path("victim.dat")
    with open(victim, "wb") as f:
        f.write(b"precious")
    for name in ("links-out.avi", "links-out.mp4"):
        case = f"planted links for {name}"
        links = [env.path(f"{name}.partial-{pid}") for pid in range(0, 65536, 4)]
        for link in links:
            os.symlink(victim, link)
        rc, _, stderr = env.tool("--off", "--length", "10", "--size", "64x48", "-o", env.path(name))
        check(rc == 0, case, f"exit code {rc}: {stderr.strip()}")
        check(content(victim) == b"precious", case, "the file a link points to was written")
        out = env.path(name)
        check(os.path.isfile(out) and not os.path.islink(out), case, "the output is not a file of its own")
        if os.path.isfile(out) and not os.path.islink(out):
            check(ffprobe(out).get("nb_read_frames") == "10", case, "the output does not hold 10 frames")
        check(all(os.path.islink(link) for link in links), case, "a planted link was replaced or removed")
        for link in links:
            if os.path.lexists(link):
                os.remove(link)
        with open(victim, "wb") as f:
            f.write(b"precious")


def encoder_ends_early(env):
    """ffmpeg told to stop early (a duration, a size, a frame count) exits 0
    while the run still has frames: the run fails, and the existing output
    keeps its 100 frames rather than being replaced by the few ffmpeg wrote."""
    out = env.path("kept.mp4")
    ffmpeg("-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-frames:v", "100", "-pix_fmt", "yuv420p", out)
    before = content(out)
    # Frames enough that ffmpeg's queues cannot hold what it has not taken.
    for option in ("t=1", "fs=20000", "frames:v=25"):
        case = f"encoder option {option}"
        rc, _, stderr = env.tool("--off", "--length", "300", "--size", "320x240", "-o", out, "--force",
                                 "--encoder-option", option)
        check(rc == 6, case, f"exit code {rc}, 6 expected: {stderr.strip()}")
        check("ffmpeg stopped taking frames" in stderr, case, f"message: {stderr.strip()}")
        check(content(out) == before, case, "the existing output was replaced")
        with open(out, "wb") as f:
            f.write(before)
        check(not leftovers(env), case, f"temporary files left: {leftovers(env)}")


def full_disk_keeps_snapshots(env):
    """The file system refuses the snapshots' writes (a file size limit stands
    in for a full disk) in a run with --force: the run fails, and the
    snapshots it would have replaced are all still there, as they were."""
    case = "snapshots on a full disk"
    names = [env.path(f"snap-{k:03d}.png") for k in range(10)]
    for name in names:
        with open(name, "wb") as f:
            f.write(b"keep me")

    def limit_file_size():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (40_000, 40_000))

    tool_env = dict(os.environ, WINEDLLOVERRIDES="mscoree,mshtml=;winealsa.drv=d")
    p = subprocess.run([tool_tests.WINE_RUN, env.prefix, os.path.join(env.bin, "qxvadd-run.exe"), "--module",
                        windows_path(os.path.join(env.bin, "QXVAdd.dll")), "--quiet", "--size", "320x240",
                        "--length", "10", "--png", windows_path(env.path("snap-%03d.png")), "--null", "--force"],
                       cwd=env.work, env=tool_env, capture_output=True, text=True, timeout=300,
                       preexec_fn=limit_file_size)
    check(p.returncode == 6, case, f"exit code {p.returncode}, 6 expected: {p.stderr.strip()}")
    check("cannot write the snapshot" in p.stderr, case, f"message: {p.stderr.strip()}")
    for name in names:
        check(os.path.exists(name) and content(name) == b"keep me", case,
              f"{os.path.basename(name)} was {'changed' if os.path.exists(name) else 'deleted'}")
    check(not leftovers(env), case, f"temporary files left: {leftovers(env)}")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: safety_tests.py BUILD_DIR WORK_DIR")
    env = Env(sys.argv[1], sys.argv[2])
    inputs_never_written(env)
    planted_links(env)
    encoder_ends_early(env)
    full_disk_keeps_snapshots(env)
    if tool_tests.failures:
        print(f"{len(tool_tests.failures)} check(s) failed")
        sys.exit(1)
    print("all checks passed")
