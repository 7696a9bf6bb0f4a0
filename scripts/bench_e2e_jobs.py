"""The users' jobs for scripts/bench_e2e.py: encoded files in, timed as whole commands.

Each run is one command as a user types it, timed from its start to its end
(the wrapper, Wine, ffprobe, the decoder and the encoder included): the tool
with a cold Wine (no server for its prefix, as after a reboot or a pause) and
with a warm one (a server kept up), against ffmpeg doing the same job. A run
is recorded with frames / whole seconds as its rate, so ratios of rates are
ratios of the commands' times; the tool's own summary rate is kept beside it.

Jobs (ids under jobs/):
  h264/null/nN      1080p30 H.264, 600 frames, sliding average of N, --null
                    against `ffmpeg -i IN -vf tmix=frames=N -f null -` and decode alone
  hevc/null/n4      the same from a 1080p HEVC file
  h264/h264         H.264 -> H.264, CRF 18, x264 preset medium, BT.709 4:2:0, audio copied,
                    against tmix and the same x264 settings; PSNR between the two outputs
  hevc/hevc         HEVC -> HEVC, CRF 20, x265 preset medium (fewer frames: x265 is slow)
  h264/pipe/X       ffmpeg's decoding into a pipe as the tool's reader asks it (bgr24), with the
                    conversion on 4 threads, and in yuv420p (half the bytes): whole time and the
                    CPU time of ffmpeg's main thread
  raw/nN            10 s of uncompressed 1080p (RGB24 AVI), sliding sum of N, --null,
                    against `tmix=frames=N:weights=1:scale=1`
"""
import fcntl
import os
import re
import subprocess
import time

F_SETPIPE_SZ = getattr(fcntl, "F_SETPIPE_SZ", 1031)

H264_FRAMES = 600
HEVC_FRAMES = 300
HEVC_ENCODED_FRAMES = 120
RAW_FRAMES = 300
# The tool's encoder settings for .mp4 (tools/process/FfmpegCommands.cpp), given to ffmpeg's own run.
COLOUR = ["-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv"]
TO_YUV = "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p"


def thread_cpu(pid, tid):
    """User and system seconds of one thread so far, or None once it has gone."""
    try:
        with open(f"/proc/{pid}/task/{tid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (OSError, IndexError, ValueError):
        return None


def load1():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


class Jobs:
    def __init__(self, bench, root, wrapper):
        self.b = bench
        self.root = root
        self.wrapper = wrapper
        self.psnr = {}

    # --- inputs -------------------------------------------------------------------------------

    def make_encoded(self, name, codec, frames, smoke):
        w, h = (320, 180) if smoke else (1920, 1080)
        frames = 24 if smoke else frames
        path = os.path.join(self.b.work, f"job-{name}-{w}x{h}-{frames}.mp4")
        if not os.path.exists(path):
            print(f"   making {os.path.basename(path)}", flush=True)
            # A moving test pattern with a little noise, 30 frames/s, with sound: a camera's file.
            enc = ["-c:v", "libx264", "-preset", "fast", "-crf", "23"] if codec == "h264" else \
                ["-c:v", "libx265", "-preset", "fast", "-crf", "26", "-tag:v", "hvc1", "-x265-params", "log-level=error"]
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                            f"testsrc2=size={w}x{h}:rate=30,noise=alls=3:allf=t", "-f", "lavfi", "-i",
                            "sine=f=440:sample_rate=48000", "-frames:v", str(frames), "-t", str(frames / 30),
                            "-pix_fmt", "yuv420p"] + enc + ["-c:a", "aac", "-shortest", path], check=True)
        with open(path, "rb") as f:  # into the page cache
            while f.read(1 << 24):
                pass
        return path, frames

    # --- Wine's state -------------------------------------------------------------------------

    def prefix(self, preset):
        return os.path.join(self.root, "build", preset, "wineprefix")

    def wine_cold(self, preset):
        env = dict(os.environ, WINEPREFIX=self.prefix(preset))
        subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=env, stderr=subprocess.DEVNULL)

    def wine_warm(self, preset):
        env = dict(os.environ, WINEPREFIX=self.prefix(preset), WINEDEBUG="-all")
        # -p fails when a server is up already, which is as good.
        subprocess.run(["wineserver", "-p"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        subprocess.run(["wine", "cmd", "/c", "exit"], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    # --- one run ------------------------------------------------------------------------------

    def whole(self, run_id, round_no, argv, frames, env=None, cwd=None, cleanup=()):
        """One command timed from start to end; the rate is frames over those seconds."""
        load = load1()
        start = time.monotonic()
        p = subprocess.run(argv, env=env, cwd=cwd or self.b.work, capture_output=True, text=True, timeout=1800)
        seconds = time.monotonic() - start
        for path in cleanup:
            if os.path.exists(path):
                os.remove(path)
        if p.returncode != 0:
            self.b.failures.append(f"{run_id}: exit {p.returncode}: {(p.stderr or p.stdout).strip()[-300:]}")
            print(f"   {run_id}: FAILED ({p.returncode})", flush=True)
            return None
        extra = {}
        m = re.search(r"frames in (\d+), frames out \d+, ([\d.]+) s, ([\d.]+) frames/s", p.stdout + p.stderr)
        if m:
            frames = int(m.group(1))
            extra = {"tool_seconds": float(m.group(2)), "tool_fps": float(m.group(3))}
        self.b.record(run_id, round_no, frames / seconds, seconds, frames, load, extra)
        return p

    def tool(self, run_id, round_no, preset, wine, args, frames, cleanup=()):
        (self.wine_cold if wine == "cold" else self.wine_warm)(preset)
        env = dict(os.environ, QX_BUILD_DIR=os.path.join(self.root, "build", preset))
        return self.whole(f"{run_id}/{preset}/{wine}", round_no,
                          [self.wrapper, "--quiet", "--defaults", "--force"] + args, frames, env=env,
                          cleanup=cleanup)

    def ffmpeg(self, run_id, round_no, args, frames, cleanup=()):
        return self.whole(run_id, round_no, ["ffmpeg", "-hide_banner", "-nostdin", "-nostats", "-v", "error"] + args,
                          frames, cleanup=cleanup)

    def decoder_pipe(self, run_id, round_no, path, frames, vf, pix_fmt):
        """ffmpeg decoding into NUT as the tool's reader asks it to, into a pipe read and dropped
        at once: the whole time and the CPU time of ffmpeg's main thread (which converts,
        muxes and writes the pipe while the decoder's own threads decode)."""
        args = ["ffmpeg", "-v", "error", "-nostdin", "-copyts", "-start_at_zero", "-i", path, "-map", "0:V:0",
                "-an", "-fps_mode", "passthrough", "-enc_time_base", "-1"]
        args += (["-vf", vf] if vf else []) + (["-pix_fmt", pix_fmt] if pix_fmt else [])
        args += ["-c:v", "rawvideo", "-f", "nut", "pipe:1"]
        load = load1()
        start = time.monotonic()
        p = subprocess.Popen(args, stdout=subprocess.PIPE)
        fd = p.stdout.fileno()
        try:
            fcntl.fcntl(fd, F_SETPIPE_SZ, 1 << 20)  # the broker's size
        except OSError:
            pass
        view = memoryview(bytearray(8 << 20))
        main_cpu, reads = None, 0
        while os.readv(fd, [view]):
            reads += 1
            if reads % 32 == 0:
                main_cpu = thread_cpu(p.pid, p.pid) or main_cpu
        p.wait()
        seconds = time.monotonic() - start
        if p.returncode != 0:
            self.b.failures.append(f"{run_id}: ffmpeg exit {p.returncode}")
            return
        self.b.record(run_id, round_no, frames / seconds, seconds, frames, load, {"main_cpu": main_cpu})

    def measure_psnr(self, key, a, b):
        """PSNR of output b against output a, all planes, averaged over the frames."""
        p = subprocess.run(["ffmpeg", "-hide_banner", "-nostdin", "-i", a, "-i", b, "-lavfi", "[0:v][1:v]psnr",
                            "-f", "null", "-"], capture_output=True, text=True)
        m = re.search(r"PSNR y:([\d.inf]+) u:([\d.inf]+) v:([\d.inf]+) average:([\d.inf]+)", p.stderr)
        if m:
            self.psnr[key] = {"y": m.group(1), "u": m.group(2), "v": m.group(3), "average": m.group(4)}

    # --- the group ----------------------------------------------------------------------------

    def contenders(self, smoke):
        c = []
        presets = self.b.presets
        h264, n264 = self.make_encoded("h264", "h264", H264_FRAMES, smoke)
        hevc, nhevc = self.make_encoded("hevc", "hevc", HEVC_FRAMES, smoke)
        hevc_short, nshort = self.make_encoded("hevc-short", "hevc", HEVC_ENCODED_FRAMES, smoke)
        raw_w, raw_h = (160, 120) if smoke else (1920, 1080)
        raw = self.b.make_file(raw_w, raw_h, 12 if smoke else RAW_FRAMES)
        nraw = 12 if smoke else RAW_FRAMES
        walls = ("cold", "warm")
        windows = (4,) if smoke else (4, 10)

        # To --null: the decoder bounds both sides.
        for n in windows:
            for preset in presets:
                for wine in walls:
                    c.append(lambda r, p=preset, wine=wine, n=n: self.tool(
                        f"jobs/h264/null/n{n}", r, p, wine,
                        [h264, "--null", "--on", "--sliding", "-n", str(n), "--average"], n264))
            c.append(lambda r, n=n: self.ffmpeg(f"jobs/h264/null/n{n}/tmix", r,
                                                ["-i", h264, "-vf", f"tmix=frames={n}", "-f", "null", "-"], n264))
        c.append(lambda r: self.ffmpeg("jobs/h264/null/decode", r, ["-i", h264, "-f", "null", "-"], n264))
        # The decoder's side of the tool's reader: as it is, the conversion on 4 threads, half the bytes.
        for name, vf, pix_fmt in (("bgr24", "format=pix_fmts=bgr24|gray", None),
                                  ("bgr24-threads4", "scale=threads=4,format=pix_fmts=bgr24|gray", None),
                                  ("yuv420p", None, "yuv420p")):
            c.append(lambda r, name=name, vf=vf, pix_fmt=pix_fmt: self.decoder_pipe(
                f"jobs/h264/pipe/{name}", r, h264, n264, vf, pix_fmt))
        for preset in presets:
            for wine in walls:
                c.append(lambda r, p=preset, wine=wine: self.tool(
                    "jobs/hevc/null/n4", r, p, wine, [hevc, "--null", "--on", "--sliding", "-n", "4", "--average"],
                    nhevc))
        c.append(lambda r: self.ffmpeg("jobs/hevc/null/n4/tmix", r,
                                       ["-i", hevc, "-vf", "tmix=frames=4", "-f", "null", "-"], nhevc))
        c.append(lambda r: self.ffmpeg("jobs/hevc/null/decode", r, ["-i", hevc, "-f", "null", "-"], nhevc))

        # Encoded: the same encoder settings on both sides; the first round's outputs compared.
        for name, src, frames, codec, crf in (("h264/h264", h264, n264, "libx264", 18),
                                              ("hevc/hevc", hevc_short, nshort, "libx265", 20)):
            ours = {p: os.path.join(self.b.work, f"job-out-{name.replace('/', '-')}-{p}.mp4") for p in presets}
            theirs = os.path.join(self.b.work, f"job-out-{name.replace('/', '-')}-ffmpeg.mp4")
            x_args = ["-preset", "medium"] + (["-tag:v", "hvc1", "-x265-params", "log-level=error"]
                                              if codec == "libx265" else [])
            for preset in presets:
                for wine in walls:
                    c.append(lambda r, p=preset, wine=wine, name=name, src=src, frames=frames, out=ours[preset]:
                             self.tool(f"jobs/{name}", r, p, wine,
                                       [src, "--on", "--sliding", "-n", "4", "--average", "-o", out], frames))
            c.append(lambda r, name=name, src=src, frames=frames, codec=codec, crf=crf, x_args=x_args, out=theirs:
                     self.ffmpeg(f"jobs/{name}/tmix", r,
                                 ["-y", "-i", src, "-vf", f"tmix=frames=4,{TO_YUV}", "-c:v", codec, "-crf", str(crf)]
                                 + x_args + COLOUR + ["-c:a", "copy", "-movflags", "+faststart", out], frames))
            self.outputs = getattr(self, "outputs", []) + [(name, ours, theirs)]

        # Uncompressed 1080p, 10 s: the tool's own AVI reader; Wine's start counts here most.
        for n in (2, 10):
            for preset in presets:
                for wine in walls:
                    c.append(lambda r, p=preset, wine=wine, n=n: self.tool(
                        f"jobs/raw/n{n}", r, p, wine, [raw, "--null", "--on", "--sliding", "-n", str(n)], nraw))
            c.append(lambda r, n=n: self.ffmpeg(f"jobs/raw/n{n}/tmix", r,
                                                ["-i", raw, "-vf", f"tmix=frames={n}:weights=1:scale=1", "-f",
                                                 "null", "-"], nraw))
        return c

    def compare_outputs(self):
        for name, ours, theirs in getattr(self, "outputs", []):
            for preset, path in ours.items():
                if os.path.exists(path) and os.path.exists(theirs):
                    self.measure_psnr(f"{name}/{preset}", theirs, path)
        return self.psnr
