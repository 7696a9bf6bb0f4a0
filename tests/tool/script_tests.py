#!/usr/bin/env python3
"""qxvadd-run driven by programs, under Wine: progress blocks and the JSON summary of a run, and sets of
files run several at a time.

    script_tests.py SECTION BUILD_DIR WORK_DIR

SECTION is progress or sets. Each case says what it checks; a failure names the case and what differed.
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import time

from tool_tests import check, failures, ffprobe, poll_until, run_suite


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-v", "error", "-y", *args], check=True)


def make_video(path, frames, size="96x64", audio=True, subtitles=None):
    """An H.264 video of `frames` frames at 25 frames/s, with AAC sound and, given an .srt, a subtitle track."""
    args = ["-f", "lavfi", "-i", f"testsrc=size={size}:rate=25"]
    if audio:
        args += ["-f", "lavfi", "-i", f"sine=frequency=440:duration={frames / 25}"]
    if subtitles:
        args += ["-i", subtitles]
    args += ["-frames:v", str(frames), "-c:v", "libx264", "-pix_fmt", "yuv420p"]
    if audio:
        args += ["-c:a", "aac"]
    if subtitles:
        args += ["-map", "0:v", "-map", "1:a", "-map", "2:s", "-c:s", "srt"]
    ffmpeg(*args, path)


def blocks(text):
    """The complete key=value blocks in a progress text, each a dict, in order."""
    found, current = [], {}
    for line in text.splitlines():
        key, sep, value = line.partition("=")
        if not sep:
            continue
        current[key] = value
        if key == "progress":
            found.append(current)
            current = {}
    return found


def read(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except OSError:
        return ""


def finish(tool, timeout=120):
    try:
        stdout, stderr = tool.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        tool.kill()
        stdout, stderr = tool.communicate()
    return tool.returncode, stdout.decode(errors="replace"), stderr.decode(errors="replace")


def watch_progress(env, tool, path, seconds=120):
    """The blocks of `path` seen while the tool still ran, read as it goes; then its end."""
    seen = []
    def ended():
        text = read(path)
        for block in blocks(text)[len(seen):]:
            seen.append(block)
        return tool.poll() is not None
    poll_until(ended, seconds, interval=0.05)
    running = list(seen)
    rc, stdout, stderr = finish(tool)
    return running, blocks(read(path)), rc, stdout, stderr


def check_blocks(case, running, final, frames, total):
    """Blocks while the run went on with rising values; the last says end with the run's figures."""
    check(len(running) >= 2, case, f"{len(running)} blocks were seen while the run went on")
    frames_seen = [int(b.get("frame", -1)) for b in final]
    times = [int(b.get("out_time_us", -1)) for b in final]
    check(frames_seen == sorted(frames_seen) and times == sorted(times), case,
          f"the values do not rise: frames {frames_seen}, times {times}")
    check(len(running) < 2 or int(running[0]["frame"]) < int(running[-1]["frame"]), case,
          f"the frame count did not rise while the run went on: {[b['frame'] for b in running]}")
    ends = [b["progress"] for b in final]
    check(ends and ends[-1] == "end" and set(ends[:-1]) <= {"continue"}, case, f"the blocks end with {ends}")
    if final:
        last = final[-1]
        check(last.get("frame") == str(frames) and last.get("frames_total") == (str(total) if total else None),
              case, f"the last block: {last}")
        for key in ("fps", "out_time", "frames_out"):
            check(key in last, case, f"the last block has no {key}=: {last}")
        check("clipped_permille" not in last or last["clipped_permille"].isdigit(), case, f"the block: {last}")


def section_progress(env):
    # The built-in clip in real time: 60 frames take 2.4 s, about five blocks.
    case = "progress and summary of the built-in clip"
    progress, summary = env.path("clip.progress"), env.path("clip.json")
    with open(progress, "w") as f:
        f.write("left by an earlier run\n")  # replaced, as a temporary file a script made would be
    tool = env.tool_process("--defaults", "--realtime", "--length", "60", "--size", "64x48", "-n", "2",
                            "--sliding", "--average", "-o", "clip.avi", "--progress", progress, "--summary-json",
                            summary, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    running, final, rc, stdout, stderr = watch_progress(env, tool, progress)
    check(rc == 0, case, f"exit code {rc}: {stderr.strip()}")
    check("left by" not in read(progress), case, "the earlier file was not replaced")
    check_blocks(case, running, final, 60, 60)
    try:
        s = json.loads(read(summary))
    except ValueError as e:
        s = {}
        check(False, case, f"the summary is not JSON: {e}: {read(summary)!r}")
    if s:
        check(s["source"] == "clip" and s["input"] is None and s["output"].endswith("clip.avi"), case, str(s))
        check(s["frames"]["in"] == 60 and s["frames"]["out"] == 60 and s["frames"]["expected"] == 60, case,
              f"frames {s['frames']}")
        check(f"frames in {s['frames']['in']}, frames out {s['frames']['out']}," in stdout, case,
              f"the summary line and the JSON differ: {stdout.strip()}")
        check(s["settings"] == {"enabled": True, "frames": 2, "factors": [100] * 10, "average": True,
                                "sliding": True}, case, f"settings {s['settings']}")
        check(s["timing"]["constant"] and abs(s["timing"]["rate"] - 25) < 0.01, case, f"timing {s['timing']}")
        check(s["psnr"] and s["psnr"]["output"] > s["psnr"]["input"], case, f"psnr {s['psnr']}")
        check(s["restarts"] == [] and s["exit_code"] == 0 and s["message"] == "" and s["streamed"], case, str(s))
        check(s["seconds"] >= 2.0 and abs(s["frames_per_second"] - 60 / s["seconds"]) < 0.5, case,
              f"{s['seconds']} s, {s['frames_per_second']} frames/s")
        check(int(ffprobe(env.path("clip.avi"))["nb_read_frames"]) == s["frames"]["out"], case,
              "the output does not hold the frames the summary counts")

    # A file with sound and subtitles; the blocks on stderr, the JSON alone on stdout.
    case = "progress on stderr and the summary on stdout for a file"
    srt = env.path("words.srt")
    with open(srt, "w") as f:
        f.write("1\n00:00:00,000 --> 00:00:01,000\nhello\n\n")
    src = env.path("talk.mkv")
    make_video(src, 75, subtitles=srt)
    tool = env.tool_process(src, "--realtime", "-n", "3", "--sliding", "-o", "talk-out.mkv", "--progress",
                            "pipe:2", "--summary-json", "-", stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    rc, stdout, stderr = finish(tool)
    check(rc == 0, case, f"exit code {rc}: {stderr.strip()}")
    final = blocks(stderr)
    # An mkv does not state its frame count: no frames_total then, but its duration.
    check(len(final) >= 3 and final[-1]["progress"] == "end" and final[-1]["frame"] == "75"
          and "frames_total" not in final[-1], case, f"blocks on stderr: {final}")
    check(final and abs(int(final[-1].get("duration_us", 0)) - 3000000) <= 40000, case,
          f"the duration: {final[-1] if final else None}")
    check("frames in 75, frames out 75," in stderr, case, f"the summary line is not on stderr: {stderr.strip()}")
    try:
        s = json.loads(stdout)
    except ValueError as e:
        s = {}
        check(False, case, f"stdout is not one JSON object: {e}: {stdout!r}")
    if s:
        check(s["input"].endswith("talk.mkv") and s["source"] == "file" and s["reader"] == "ffmpeg", case, str(s))
        check(s["frames"]["in"] == 75 and s["frames"]["undecodable"] == 0 and s["frames"]["dropped"] == 0
              and s["frames"]["missing"] == 0, case, f"frames {s['frames']}")
        check(int(ffprobe(env.path("talk-out.mkv"))["nb_read_frames"]) == s["frames"]["out"], case,
              "the output does not hold the frames the summary counts")
        check(s["audio"] == {"tracks": ["aac"], "result": "copied (aac)"}, case, f"audio {s['audio']}")
        check(s["subtitles"] == {"tracks": ["subrip"], "result": "copied (subrip)"}, case,
              f"subtitles {s['subtitles']}")
        check(s["encoder"] == "libx264" and s["settings"]["frames"] == 3, case, f"{s['encoder']} {s['settings']}")

    # The reports replace what their names hold: never the input or the output.
    with open(src, "rb") as f:
        kept = f.read()
    for case, args, words in (
            ("the summary onto the input", [src, "-o", "x.mkv", "--summary-json", src], "is the input file"),
            ("progress onto the output", ["--length", "5", "-o", "y.avi", "--progress", "./y.avi"], "same file"),
            ("both reports in one file", ["--length", "5", "--null", "--progress", "r.txt", "--summary-json",
                                          "R.TXT"], "same file")):
        rc, stdout, stderr = env.tool(*args)
        check(rc == 6 and words in stderr, case, f"exit code {rc}: {stderr.strip()}")
    with open(src, "rb") as f:
        check(f.read() == kept, "the summary onto the input", "the input was changed")

    # A run that fails still writes both, the JSON with its exit code and message.
    case = "progress and summary of a failed run"
    progress, summary = env.path("failed.progress"), env.path("failed.json")
    tool = env.tool_process("no-such-file.mp4", "-o", "x.mkv", "--progress", progress, "--summary-json", summary,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    rc, stdout, stderr = finish(tool)
    check(rc == 3, case, f"exit code {rc}: {stderr.strip()}")
    final = blocks(read(progress))
    check(len(final) == 1 and final[0]["progress"] == "end" and final[0]["frame"] == "0", case, f"blocks {final}")
    try:
        s = json.loads(read(summary))
    except ValueError as e:
        s = {}
        check(False, case, f"the summary is not JSON: {e}")
    if s:
        check(s["exit_code"] == 3 and "not found" in s["message"] and s["message"] in stderr, case,
              f"{s['exit_code']}: {s['message']!r} against {stderr.strip()}")
        check(not s["streamed"] and s["frames"]["in"] == 0 and s["settings"] is None, case, str(s))


def outputs_left(folder):
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


def section_sets(env):
    # Five files, one of them broken, given as a folder and a glob: four outputs, one failure, the
    # exit code of that failure, and totals that add up.
    case = "a set of five files with one broken"
    lengths = {"a": 20, "b": 30, "c": 40, "d": 50}
    os.makedirs(env.path("in/more"))
    for name, frames in lengths.items():
        make_video(env.path(f"in/{name}.mp4" if name in "ab" else f"in/more/{name}.mp4"), frames)
    with open(env.path("in/more/c.mp4"), "rb") as f:
        head = f.read(3000)
    with open(env.path("in/e-broken.mp4"), "wb") as f:
        f.write(head)
    summary, progress = env.path("set.json"), env.path("set.progress")
    tool = env.tool_process("in", "in/more/*.mp4", "--output-dir", "out", "--jobs", "3", "-n", "2",
                            "--sliding", "--average", "--summary-json", summary, "--progress", progress,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    rc, stdout, stderr = finish(tool, 300)
    check(rc == 3, case, f"exit code {rc} (the broken file's is 3): {stderr.strip()}")
    check("5 files, 3 at a time" in stderr, case, f"the set does not say how many at a time: {stderr.strip()}")
    check("failed: in\\e-broken.mp4: " in stderr, case, f"the failure is not reported: {stderr.strip()}")
    check("5 files: 4 done, 1 failed; frames in 140, frames out 140," in stdout, case,
          f"totals: {stdout.strip()}")
    left = outputs_left(env.path("out"))
    check(left == ["a.mp4", "b.mp4", "c.mp4", "d.mp4"], case, f"the output folder holds {left}")
    for name, frames in lengths.items():
        if name + ".mp4" in left:
            got = int(ffprobe(env.path(f"out/{name}.mp4"))["nb_read_frames"])
            check(got == frames, case, f"out/{name}.mp4 holds {got} frames, not {frames}")
    try:
        s = json.loads(read(summary))
    except ValueError as e:
        s = {}
        check(False, case, f"the summary is not JSON: {e}")
    if s:
        entries = {os.path.basename(f["input"].replace("\\", "/")): f for f in s["files"]}
        check(sorted(entries) == ["a.mp4", "b.mp4", "c.mp4", "d.mp4", "e-broken.mp4"], case, f"files {entries}")
        for name, frames in lengths.items():
            e = entries.get(name + ".mp4", {})
            run = e.get("run") or {}
            check(e.get("exit_code") == 0 and run.get("frames", {}).get("in") == frames
                  and run.get("frames", {}).get("out") == frames and run.get("exit_code") == 0, case,
                  f"{name}.mp4: {e}")
        broken = entries.get("e-broken.mp4", {})
        check(broken.get("exit_code") == 3 and broken.get("message") and (broken.get("run") or {}).get(
            "exit_code") == 3, case, f"the broken file: {broken}")
        check(s["totals"] == {"files": 5, "done": 4, "failed": 1, "stopped": 0, "not_run": 0, "frames_in": 140,
                              "frames_out": 140}, case, f"totals {s['totals']}")
        check(s["exit_code"] == 3 and s["jobs"] == 3 and "1 of 5 files failed" in s["message"], case,
              f"{s['exit_code']} {s['jobs']} {s['message']!r}")
    final = blocks(read(progress))
    check(final and final[-1]["progress"] == "end" and final[-1]["frame"] == "140"
          and final[-1].get("files_done") == "4" and final[-1].get("files_failed") == "1", case,
          f"the set's last block: {final[-1] if final else None}")

    # Without the wrapper the set starts its runs itself, as on Windows (uncompressed AVIs need no ffmpeg).
    case = "a set whose runs the program starts itself"
    for i in (1, 2):
        ffmpeg("-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-frames:v", "30", "-c:v", "rawvideo",
               "-pix_fmt", "bgr24", env.path(f"raw{i}.avi"))
    rc, stdout, stderr = env.tool_exe("raw1.avi", "raw2.avi", "--output-dir", "raw-out", "--format", "avi", "-n",
                                      "2", "--batch", "--defaults")
    check(rc == 0 and "2 files: 2 done, 0 failed; frames in 60, frames out 30," in stdout, case,
          f"exit code {rc}: {stdout.strip()} {stderr.strip()}")
    for i in (1, 2):
        out = env.path(f"raw-out/raw{i}.avi")
        got = int(ffprobe(out)["nb_read_frames"]) if os.path.exists(out) else 0
        check(got == 15, case, f"raw-out/raw{i}.avi holds {got} frames, not 15")

    # Ctrl+C while two runs go on: each ends as a single run does (its output complete with the frames so
    # far, or none), no file starts after it, nothing half-written is left, no run outlives the set.
    case = "Ctrl+C in the middle of a set"
    os.makedirs(env.path("long"))
    for i in range(5):
        make_video(env.path(f"long/l{i}.mp4"), 1500, size="64x48", audio=False)
    summary, progress = env.path("stopped.json"), env.path("stopped.progress")
    tool = env.tool_process("long", "--output-dir", "stopped", "--jobs", "2", "--realtime", "--summary-json",
                            summary, "--progress", progress, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            start_new_session=True)
    # Both runs are going, some seconds in.
    def writing():
        last = (blocks(read(progress)) or [{}])[-1]
        return last.get("files_running") == "2" and int(last.get("frame", 0)) > 150
    check(poll_until(writing, 120, lambda: tool.poll() is None), case, "the runs never got going")
    os.killpg(tool.pid, signal.SIGINT)
    stopped_at = time.monotonic()
    rc, stdout, stderr = finish(tool, 120)
    took = time.monotonic() - stopped_at
    check(rc == 130 and took < 60, case, f"exit code {rc} after {took:.1f} s: {stderr.strip()}")
    left = outputs_left(env.path("stopped"))
    check(0 < len(left) <= 2 and all(name.endswith(".mp4") for name in left), case,
          f"the folder holds {left}: the outputs of the runs that were stopped, no temporary file")
    for name in left:
        got = int(ffprobe(env.path(f"stopped/{name}"))["nb_read_frames"]) if name.endswith(".mp4") else 0
        check(0 < got < 1500, case, f"{name} holds {got} frames")
    try:
        s = json.loads(read(summary))
    except ValueError as e:
        s = {}
        check(False, case, f"the summary is not JSON: {e}")
    if s:
        check(s["totals"]["stopped"] == 2 and s["totals"]["not_run"] == 3 and s["exit_code"] == 130, case,
              f"totals {s['totals']}, exit code {s['exit_code']}")
        # A run stopped before its first output frame writes nothing, and says so.
        for f in s["files"]:
            if f["exit_code"] == 130:
                name = os.path.basename(f["input"].replace("\\", "/"))
                got = int(ffprobe(env.path(f"stopped/{name}"))["nb_read_frames"]) if name in left else 0
                check(f["run"] and f["run"]["frames"]["out"] == got, case,
                      f"{name}: the summary counts {f['run'] and f['run']['frames']['out']} frames, the file has {got}")
    # No run of the set is left: the runs' brokers name the set's folder.
    def runs_left():
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    if b"stopped\\" in f.read():
                        found.append(pid)
            except OSError:
                pass
        return found
    lingering = poll_until(lambda: not runs_left(), 30) is None and runs_left()
    check(not lingering, case, f"runs still going after the set ended: {lingering}")


SECTIONS = {"progress": section_progress, "sets": section_sets}

if __name__ == "__main__":
    if len(sys.argv) != 4 or sys.argv[1] not in SECTIONS:
        sys.exit(f"usage: script_tests.py {{{'|'.join(SECTIONS)}}} BUILD_DIR WORK_DIR")
    for program in ("ffmpeg", "ffprobe"):
        if not shutil.which(program):
            sys.exit(f"{program} is needed (scripts/setup.sh installs it)")
    run_suite(lambda env: SECTIONS[sys.argv[1]](env), sys.argv[2], sys.argv[3])
    if failures:
        print(f"{len(failures)} check(s) failed")
        sys.exit(1)
    print("all checks passed")
