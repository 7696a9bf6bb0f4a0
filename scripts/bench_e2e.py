#!/usr/bin/env python3
"""The tool's whole path under Wine against ffmpeg, as scripts/bench.sh runs it.

    bench_e2e.py --out DIR [--rounds N] [--smoke]

Makes its own input files with ffmpeg (uncompressed RGB24 AVI, a test pattern
with noise), then runs every contender of a group once per round, in an order
that rotates from round to round, and writes DIR/e2e.json: every run with its
frames/s and the machine's 1-minute load average when it started. The report
(scripts/bench_report.py) takes medians of per-round ratios from it. Also
measures peak resident memory and its growth over a long run.

First the users' jobs (scripts/bench_e2e_jobs.py): H.264 and HEVC files to
--null and encoded, and 10 s of uncompressed 1080p, each timed as a whole
command with Wine cold and warm, against ffmpeg's tmix and decode alone.
`--only jobs` runs just those.

Contenders: qxvadd-run for each built preset (x86, x64) and each reader (the
tool's own AVI reader, ffmpeg, the DirectShow runtime's own source); ffmpeg's tmix with one filter
thread and with its default threads; ffmpeg with no filter; ffmpeg's decoder
into a pipe as the tool's ffmpeg reader gets it (the pipe's own ceiling).
"""
import argparse
import fcntl
import json
import os
import platform
import re
import shutil
import subprocess
import sys
import tempfile
import time

from bench_e2e_jobs import Jobs

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
WRAPPER = os.path.join(ROOT, "qxvadd")
F_SETPIPE_SZ = getattr(fcntl, "F_SETPIPE_SZ", 1031)

SIZES = {"720p": (1280, 720), "1080p": (1920, 1080), "4K": (3840, 2160)}
MODES = {  # tool flags, and the window ffmpeg's tmix gets as its baseline
    "off": (["--off"], None),
    "sliding2": (["--on", "--sliding", "-n", "2"], 2),
    "sliding10": (["--on", "--sliding", "-n", "10"], 10),
    "batch2": (["--on", "--batch", "-n", "2"], 2),
    "batch10": (["--on", "--batch", "-n", "10"], 10),
}
SWEEP_SIZES = [(320, 240), (640, 480), (1280, 720), (1920, 1080), (2560, 1440), (3840, 2160)]
SWEEP_N = list(range(2, 11))


def load1():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def log(text):
    print(text, flush=True)


class Bench:
    def __init__(self, out, rounds, smoke):
        self.out = os.path.abspath(out)  # the tool runs in a folder of its own
        self.rounds = rounds
        self.smoke = smoke
        self.work = os.path.join(self.out, "e2e")
        os.makedirs(self.work, exist_ok=True)
        self.presets = [p for p in ("x86", "x64")
                        if os.path.exists(os.path.join(ROOT, "build", p, "bin", "qxvadd-run.exe"))]
        if not self.presets:
            sys.exit("bench_e2e: no Windows build (build/x86 or build/x64): build one first")
        if smoke:
            self.presets = self.presets[:1]
        self.modes = {m: MODES[m] for m in (("off", "sliding10") if smoke else MODES)}
        self.runs = []
        self.failures = []
        self.files = {}
        self.extra = {}
        self.retries = []

    # --- inputs -------------------------------------------------------------------------------

    def make_file(self, w, h, frames):
        path = os.path.join(self.work, f"in-{w}x{h}-{frames}.avi")
        want = w * 3 * h * frames  # payload; the file is a little larger
        if not os.path.exists(path) or os.path.getsize(path) < want:
            log(f"   making {os.path.basename(path)}")
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                            f"testsrc2=size={w}x{h}:rate=30,noise=alls=20:allf=t", "-frames:v", str(frames),
                            "-pix_fmt", "bgr24", "-c:v", "rawvideo", path], check=True)
        # Read once, so that every contender finds it in the page cache.
        with open(path, "rb") as f:
            while f.read(1 << 24):
                pass
        return path

    def frames_for(self, w, h):
        if self.smoke:
            return 12
        # 300 frames up to 1080p, 100 at 4K; small frames as many as the run
        # needs to last a while (within about 8 GB of files in all, all kept
        # in the page cache).
        return {(320, 240): 2000, (640, 480): 1000, (2560, 1440): 120, (3840, 2160): 100}.get((w, h), 300)

    # --- one run ----------------------------------------------------------------------------

    def record(self, run_id, round_no, fps, seconds, frames, load, extra=None):
        entry = {"id": run_id, "round": round_no, "fps": fps, "seconds": seconds, "frames": frames, "load": load}
        if extra:
            entry.update(extra)
        self.runs.append(entry)

    def tool(self, run_id, round_no, preset, args, env=None, cleanup=None):
        e = dict(os.environ, QX_BUILD_DIR=os.path.join(ROOT, "build", preset))
        if env:
            e.update(env)
        for attempt in range(2):
            load = load1()
            p = subprocess.run([WRAPPER, "--quiet", "--defaults", "--force"] + args, env=e, capture_output=True,
                               text=True, cwd=self.work, timeout=900)
            if cleanup:
                for path in cleanup:
                    if os.path.exists(path):
                        os.remove(path)
            m = re.search(r"frames in (\d+), frames out \d+, ([\d.]+) s, ([\d.]+) frames/s", p.stdout + p.stderr)
            # Wine now and then fails to start a program at all ("ShellExecuteEx failed"): once more.
            if p.returncode == 0 or "ShellExecuteEx failed" not in p.stderr:
                break
            self.retries.append(f"{run_id}, round {round_no + 1}: {p.stderr.strip()[-120:]}")
        if p.returncode != 0 or not m:
            self.failures.append(f"{run_id}: exit {p.returncode}: {(p.stderr or p.stdout).strip()[-300:]}")
            log(f"   {run_id}: FAILED ({p.returncode})")
            return None
        frames, seconds, fps = int(m.group(1)), float(m.group(2)), float(m.group(3))
        self.record(run_id, round_no, fps, seconds, frames, load)
        return fps

    def ffmpeg(self, run_id, round_no, path, vf, threads_one):
        args = ["ffmpeg", "-hide_banner", "-nostdin", "-nostats", "-benchmark", "-i", path]
        if threads_one:
            args += ["-filter_threads", "1"]
        args += ["-vf", vf, "-f", "null", "-"]
        load = load1()
        p = subprocess.run(args, capture_output=True, text=True, timeout=1800)
        seconds = re.findall(r"rtime=([\d.]+)", p.stderr)
        frames = re.findall(r"frame=\s*(\d+)", p.stderr)
        if p.returncode != 0 or not seconds or not frames:
            self.failures.append(f"{run_id}: ffmpeg exit {p.returncode}")
            return None
        s, n = float(seconds[-1]), int(frames[-1])
        self.record(run_id, round_no, n / s, s, n, load)
        return n / s

    def pipe_ceiling(self, run_id, round_no, path, frame_bytes):
        """ffmpeg decodes into NUT as the tool's reader asks it to, into a pipe with
        the 1 MiB buffer the wrapper gives it, read and dropped at once."""
        r, w = os.pipe()
        try:
            fcntl.fcntl(w, F_SETPIPE_SZ, 1 << 20)
        except OSError:
            pass
        load = load1()
        p = subprocess.Popen(["ffmpeg", "-v", "error", "-nostdin", "-copyts", "-start_at_zero", "-i", path,
                              "-map", "0:V:0", "-an", "-fps_mode", "passthrough", "-enc_time_base", "-1", "-vf",
                              "format=pix_fmts=bgr24|gray", "-c:v", "rawvideo", "-f", "nut", "pipe:1"], stdout=w)
        os.close(w)
        buf = bytearray(8 << 20)
        view = memoryview(buf)
        # Timed from the first frame on, as the tool times its runs from the
        # start of streaming: ffmpeg's start and the stream's headers are left out.
        total, start = 0, None
        while True:
            n = os.readv(r, [view])
            if not n:
                break
            total += n
            if start is None and total >= frame_bytes:
                start, total = time.monotonic(), total - frame_bytes
        seconds = time.monotonic() - start if start else 0
        os.close(r)
        p.wait()
        frames = total // frame_bytes
        if not seconds:
            self.failures.append(f"{run_id}: no frame came through the pipe")
            return
        self.record(run_id, round_no, frames / seconds, seconds, frames, load)

    def disk_rate(self, run_id, round_no, folder, frame_bytes, frames):
        """Writing the same number of frame-sized blocks to that folder, as the AVI writer does."""
        path = os.path.join(folder, f"qx-bench-dd-{os.getpid()}.bin")
        block = b"\x5a" * frame_bytes
        load = load1()
        start = time.monotonic()
        with open(path, "wb") as f:
            for _ in range(frames):
                f.write(block)
        seconds = time.monotonic() - start
        os.remove(path)
        self.record(run_id, round_no, frames / seconds, seconds, frames, load)

    # --- groups -----------------------------------------------------------------------------

    def run_group(self, name, contenders):
        """Each contender once per round, the order rotated each round."""
        log(f"== {name}: {len(contenders)} contenders, {self.rounds} rounds")
        for r in range(self.rounds):
            k = r % len(contenders)
            for run in contenders[k:] + contenders[:k]:
                run(r)
            log(f"   round {r + 1} done (load {load1():.1f})")
            self.write()  # what is measured so far survives a run cut short

    def main_table(self):
        contenders = []
        sizes = {"1080p": (160, 120)} if self.smoke else SIZES
        for size, (w, h) in sizes.items():
            path = self.make_file(w, h, self.frames_for(w, h))
            self.files[size] = path
            for preset in self.presets:
                # The AVI reader is the tool's choice for these files; the others are asked for.
                for reader, choice in (("avi", []), ("ffmpeg", ["--reader", "ffmpeg"]),
                                       ("directshow", ["--reader", "directshow"])):
                    for mode, (flags, _) in self.modes.items():
                        run_id = f"tool/{preset}/{reader}/{size}/{mode}/null"
                        contenders.append(lambda r, i=run_id, p=preset, a=[path] + choice + ["--null"] + flags:
                                          self.tool(i, r, p, a))
            for n in (2, 10):
                for one in (True, False):
                    run_id = f"ffmpeg/tmix{n}/{'one' if one else 'all'}/{size}"
                    contenders.append(lambda r, i=run_id, n=n, one=one, path=path:
                                      self.ffmpeg(i, r, path, f"tmix=frames={n}:weights=1:scale=1", one))
            contenders.append(lambda r, i=f"ffmpeg/none/{size}", path=path: self.ffmpeg(i, r, path, "null", False))
            contenders.append(lambda r, i=f"pipe/{size}", path=path, fb=w * h * 3: self.pipe_ceiling(i, r, path, fb))
        self.run_group("end to end, --null", contenders)

    def outputs(self):
        """1080p, sliding N=10, the default reader: the AVI file to disk and to a RAM
        disk, PNG snapshots every 30 frames, against --null."""
        size = "1080p"
        path = self.files[size]
        w, h = (160, 120) if self.smoke else SIZES[size]
        frames = self.frames_for(w, h)
        disk = os.path.join(self.work, "out")
        os.makedirs(disk, exist_ok=True)
        ram = "/dev/shm" if os.path.isdir("/dev/shm") else tempfile.gettempdir()
        flags = MODES["sliding10"][0]
        contenders = []
        for preset in self.presets:
            base = f"tool/{preset}/default/{size}/sliding10"
            disk_out = os.path.join(disk, f"bench-{preset}.avi")
            ram_out = os.path.join(ram, f"qx-bench-{os.getpid()}-{preset}.avi")
            shots = os.path.join(disk, f"shot-{preset}-%05d.png")
            contenders += [
                lambda r, i=base + "/null", p=preset: self.tool(i, r, p, [path, "--null"] + flags),
                lambda r, i=base + "/avi-disk", p=preset, o=disk_out:
                    self.tool(i, r, p, [path, "-o", o] + flags, cleanup=[o]),
                lambda r, i=base + "/avi-ram", p=preset, o=ram_out:
                    self.tool(i, r, p, [path, "-o", o] + flags, cleanup=[o]),
                lambda r, i=base + "/png30", p=preset, s=shots:
                    self.tool(i, r, p, [path, "--null", "--png", s, "--png-every", "30"] + flags,
                              cleanup=[s % k for k in range(0, frames, 30)]),
            ]
        contenders.append(lambda r: self.disk_rate(f"disk/{size}", r, disk, w * h * 3, frames))
        contenders.append(lambda r: self.disk_rate(f"ram/{size}", r, ram, w * h * 3, frames))
        self.run_group("outputs at 1080p", contenders)

    def clip_and_rows(self):
        """The built-in clip at 1080p; the DirectShow reader with the source's rows as
        it gives them (turned over) and as asked for (top-down)."""
        w, h = (160, 120) if self.smoke else (1920, 1080)
        length = 24 if self.smoke else 600
        path = self.files["1080p"]
        contenders = []
        for preset in self.presets:
            for mode in ("off", "sliding10"):
                run_id = f"clip/{preset}/1080p/{mode}"
                contenders.append(lambda r, i=run_id, p=preset, f=MODES[mode][0]:
                                  self.tool(i, r, p, ["--size", f"{w}x{h}", "--length", str(length), "--null"] + f))
            for rows in ("as-given", "top-down"):
                run_id = f"rows/{preset}/1080p/{rows}"
                contenders.append(lambda r, i=run_id, p=preset, rows=rows:
                                  self.tool(i, r, p, [path, "--reader", "directshow", "--null", "--off"],
                                            env={"QXVADD_SOURCE_ROWS": rows}))
        self.run_group("built-in clip and source rows at 1080p", contenders)

    def sweep(self):
        """Effect on against effect off, sliding window, every size and N, the default reader."""
        contenders = []
        sizes = [(160, 120)] if self.smoke else SWEEP_SIZES
        ns = [2] if self.smoke else SWEEP_N
        for (w, h) in sizes:
            path = self.make_file(w, h, self.frames_for(w, h))
            for preset in self.presets:
                contenders.append(lambda r, i=f"sweep/{preset}/{w}x{h}/off", p=preset, path=path:
                                  self.tool(i, r, p, [path, "--null", "--off"]))
                for n in ns:
                    contenders.append(lambda r, i=f"sweep/{preset}/{w}x{h}/n{n}", p=preset, path=path, n=n:
                                      self.tool(i, r, p, [path, "--null", "--on", "--sliding", "-n", str(n)]))
        self.run_group("effect on / off sweep", contenders)

    def memory(self):
        """Peak resident memory of the program at 1080p, sliding N=10, against a tiny run
        and the same run with the effect off; and resident memory over 10,000 frames."""
        result = {}
        w, h = (160, 120) if self.smoke else (1920, 1080)
        path = self.files["1080p"]
        for preset in self.presets:
            entry = {}
            for label, args in (("tiny", ["--size", "64x48", "--length", "50", "--null"]),
                                ("off", [path, "--null", "--off"]),
                                ("sliding10", [path, "--null"] + MODES["sliding10"][0])):
                samples = self.sampled(preset, args)
                entry[label] = max((s[1] for s in samples), default=0)
            length = 100 if self.smoke else 10000
            samples = self.sampled(preset, ["--size", f"{w}x{h}", "--length", str(length), "--null"] +
                                   MODES["sliding10"][0])
            entry["long"] = {"frames": length, "samples": samples}
            result[preset] = entry
        result["frame_bytes"] = w * h * 3
        return result

    def sampled(self, preset, args):
        """Runs the tool, reading its process's resident and peak memory every 50 ms:
        [(seconds, peak kB, resident kB)]."""
        e = dict(os.environ, QX_BUILD_DIR=os.path.join(ROOT, "build", preset))
        prefix = os.path.join(ROOT, "build", preset, "wineprefix")
        before = set(processes_named("qxvadd-run.exe", prefix))
        p = subprocess.Popen([WRAPPER, "--quiet", "--defaults"] + args, env=e, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, cwd=self.work)
        samples, start, pid = [], time.monotonic(), None
        while p.poll() is None:
            if pid is None:
                # A 64-bit Wine program is handed on to a process of its own, which is no
                # longer the wrapper's descendant: then the new one in this prefix.
                pid = descendant_named(p.pid, "qxvadd-run.exe") or next(
                    (q for q in processes_named("qxvadd-run.exe", prefix) if q not in before), None)
            if pid:
                status = read_status(pid)
                if status:
                    samples.append((round(time.monotonic() - start, 2), status.get("VmHWM", 0),
                                    status.get("VmRSS", 0)))
            time.sleep(0.05)
        p.communicate()
        return samples

    def write(self):
        data = {
            "machine": {"cpu": cpu_model(), "cores": os.cpu_count(), "kernel": platform.release()},
            "date": time.strftime("%Y-%m-%dT%H:%M:%S%z"),
            "rounds": self.rounds,
            "smoke": self.smoke,
            "presets": self.presets,
            "runs": self.runs,
            "failures": self.failures,
            "retries": self.retries,
        }
        data.update(self.extra)
        with open(os.path.join(self.out, "e2e.json"), "w") as f:
            json.dump(data, f, indent=1)


def descendant_named(root, name):
    todo = [root]
    while todo:
        pid = todo.pop()
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().strip() == name:
                    return pid
            for task in os.listdir(f"/proc/{pid}/task"):
                with open(f"/proc/{pid}/task/{task}/children") as f:
                    todo.extend(int(c) for c in f.read().split())
        except OSError:
            continue
    return None


def processes_named(name, prefix):
    """Processes called `name` running in the Wine prefix `prefix`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/comm") as f:
                if f.read().strip() != name:
                    continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                if f"WINEPREFIX={prefix}".encode() not in f.read().split(b"\0"):
                    continue
        except OSError:
            continue
        found.append(int(entry))
    return found


def read_status(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            values = {}
            for line in f:
                key, _, rest = line.partition(":")
                if key in ("VmHWM", "VmRSS"):
                    values[key] = int(rest.split()[0])
            return values
    except OSError:
        return None


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def wine_servers(presets, start):
    """One persistent wineserver per build tree's prefix for the whole run, so that no
    run pays for starting one; stopped by prefix at the end."""
    for preset in presets:
        prefix = os.path.join(ROOT, "build", preset, "wineprefix")
        env = dict(os.environ, WINEPREFIX=prefix)
        if start:
            # The prefix made and configured first: that waits for its server to end.
            subprocess.run(["bash", "-c", 'source scripts/wine-env.sh && qx_wine_prefix "$1"', "-", prefix],
                           cwd=ROOT, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
            subprocess.run(["wineserver", "-p"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            subprocess.run(["wine", "cmd", "/c", "exit"], env=dict(env, WINEDEBUG="-all"),
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        else:
            subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)


def main():
    a = argparse.ArgumentParser()
    a.add_argument("--out", required=True)
    a.add_argument("--rounds", type=int, default=5)
    a.add_argument("--smoke", action="store_true")
    a.add_argument("--only", choices=("all", "jobs"), default="all",
                   help="jobs: only the users' jobs (encoded inputs, whole commands, Wine cold and warm)")
    args = a.parse_args()
    for program in ("ffmpeg", "ffprobe", "wine"):
        if not shutil.which(program):
            sys.exit(f"bench_e2e: {program} is needed")
    b = Bench(args.out, 1 if args.smoke else args.rounds, args.smoke)
    wine_servers(b.presets, True)
    try:
        jobs = Jobs(b, ROOT, WRAPPER)
        b.run_group("users' jobs, whole commands", jobs.contenders(args.smoke))
        b.extra["jobs_psnr"] = jobs.compare_outputs()
        b.write()
        if args.only == "all":
            wine_servers(b.presets, True)  # the jobs left some servers down
            b.main_table()
            b.outputs()
            b.clip_and_rows()
            b.sweep()
            b.extra["memory"] = b.memory()
    finally:
        wine_servers(b.presets, False)
        b.write()
    if b.failures:
        log("failed runs:\n  " + "\n  ".join(b.failures))
        sys.exit(1)


if __name__ == "__main__":
    main()
