#!/usr/bin/env python3
"""Turns one benchmark run (kernel_bench JSON, integrator_bench JSON and the
ffmpeg timings that scripts/bench.sh collected) into docs/PERFORMANCE.md:
ratios against the baselines of the same run, and the targets."""

import argparse
import json
import platform
import statistics
import subprocess

from bench_e2e_report import e2e_sections

SHAPES = [
    ("1920x1080_rgb24", "1920x1080 RGB24", 1920 * 3 * 1080),
    ("640x480_gray8", "640x480 gray8", 640 * 480),
    ("320x240_rgb24", "320x240 RGB24", 320 * 3 * 240),
]
WEIGHTINGS = [
    ("w100", "factor 100"),
    ("w60_avg10", "factor 60, averaging N=10"),
]
LEVELS = ["scalar", "sse2", "avx2"]
BATCH_FRAMES = 10

# Bytes read plus written per frame byte: what each operation has to move
# through the memory system at the least.
TRAFFIC = {
    "memcpy": 2.0,
    "accumulate": 3.0,
    "slide_fused": 5.0,
    "slide_two_pass": 8.0,
    "batch_step": 3.0 + 3.0 / BATCH_FRAMES,
}
OPERATION_NAMES = {
    "accumulate": "AccumulateFrame",
    "slide_two_pass": "sliding step, two passes + copy",
    "slide_fused": "sliding step, fused",
    "batch_step": "batch step (per input frame)",
}

TARGET_ACCUMULATE = 1.25
TARGET_SLIDE = 2.5
TARGET_VS_TMIX_ALL = 1.0
TARGET_VS_TMIX_ONE = 5.0


def kernel_times(path):
    """Median real time per frame in microseconds, by operation/level/weighting/shape."""
    with open(path) as f:
        data = json.load(f)
    samples = {}
    for b in data["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        assert b["time_unit"] == "us"
        name = b["run_name"].replace("/real_time", "")
        frames = b.get("frames", 1.0) or 1.0
        samples.setdefault(name, []).append(b["real_time"] / frames)
    return {k: statistics.median(v) for k, v in samples.items()}, data["context"]


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def compiler():
    try:
        out = subprocess.run(["c++", "--version"], capture_output=True, text=True, check=True).stdout
        return out.splitlines()[0]
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


def verdict(ok, ratio, target, higher_is_better):
    if ok:
        return "met"
    if higher_is_better:
        return f"missed: {ratio:.2f}x of the required {target:.2f}x ({(1 - ratio / target) * 100:.0f}% short)"
    return f"missed: {ratio:.2f}x against at most {target:.2f}x ({(ratio / target - 1) * 100:.0f}% over)"


STEP_RUN_NAMES = {"sliding_n10": "sliding N=10", "sliding_n2": "sliding N=2", "batch_n10": "batch N=10"}


def write_step_threads(w, paths):
    """The frame step on its threads against one thread and against the effect off."""
    runs = []
    for path in paths:
        with open(path) as f:
            runs.append(json.load(f))
    first = runs[0]
    w("")
    w("## Frame step on several threads")
    w("")
    w(f"CFrameIntegrator as the filter runs it ({first['level']} kernels, factors 100, no averaging, RGB24 frames "
      "from memory, one output buffer written per frame), in four set-ups run one after another in each of "
      f"{first['rounds']} rounds, medians of the rounds: the step split by rows over the filter's own plan of threads "
      f"(`threaded`: at most {min(first['cores'], 6)} threads here, the streaming thread among them, bands of at "
      "least 1 MiB; frames of 8 MiB and more have their output written with streaming stores), the same step on the streaming thread alone (`one thread`), both writing the new sum straight "
      "into the output buffer; the step on one thread into the accumulator, copied into the output afterwards "
      "(`copying`, the way before); and the effect off, where each output frame is copied from its input. "
      "`on / off` is a rate with the effect on over the rate with it off; `threads` is threaded over one thread, "
      "`direct` one thread over copying.")
    w("")
    w("| frame | run | threaded frames/s | one thread frames/s | copying frames/s | effect off frames/s | "
      "on / off threaded | on / off one thread | on / off copying | threads | direct |")
    w("|---|---|---|---|---|---|---|---|---|---|---|")
    for r in runs:
        for run in r["runs"]:
            t, one, off = run["fps_threaded"], run["fps_one_thread"], run["fps_effect_off"]
            copy = run["fps_one_thread_copying"]
            w(f"| {r['width']}x{r['height']} | {STEP_RUN_NAMES.get(run['name'], run['name'])} | {t:.0f} | {one:.0f} | "
              f"{copy:.0f} | {off:.0f} | {t / off:.2f} | {one / off:.2f} | {copy / off:.2f} | {t / one:.2f}x | "
              f"{one / copy:.2f}x |")
    w("")
    w("Frames and load: " + "; ".join(
        f"{r['width']}x{r['height']}: {r['frames']} frames a run, {r['cores']} cores, 1-minute load average "
        f"{r.get('load', 0):.1f} at the start" for r in runs) +
      " (the threads share the cores and the memory bandwidth with the other work on the machine).")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--kernels", required=True)
    p.add_argument("--integrator", required=True)
    p.add_argument("--ffmpeg", help="JSON list of ffmpeg runs")
    p.add_argument("--e2e", help="the end-to-end run's e2e.json (scripts/bench_e2e.py)")
    p.add_argument("--scene", help="JSON of scene_bench: the built-in clip's renderer on one thread")
    p.add_argument("--step-threads", nargs="*", default=[],
                   help="JSON of integrator_bench --step-threads, one per frame size")
    p.add_argument("--cores", type=int, required=True)
    p.add_argument("--repetitions", type=int, default=1)
    p.add_argument("--out", required=True)
    a = p.parse_args()

    times, context = kernel_times(a.kernels)
    with open(a.integrator) as f:
        integrator = json.load(f)
    ffmpeg = []
    if a.ffmpeg:
        with open(a.ffmpeg) as f:
            ffmpeg = json.load(f)

    levels = [lv for lv in LEVELS if any(k.split("/")[1] == lv for k in times)]
    top = levels[-1]
    out = []
    w = out.append

    w("# Performance")
    w("")
    w("Written by `scripts/bench.sh` from one run; every ratio compares figures of that same run.")
    w("")
    w("| machine | |")
    w("|---|---|")
    w(f"| CPU | {cpu_model()} |")
    w(f"| cores | {a.cores} |")
    w(f"| caches | " + ", ".join(
        f"L{c['level']} {c['size'] // 1024} KiB" + (f" shared by {c['num_sharing']}" if c['num_sharing'] > 1 else "")
        for c in context.get("caches", []) if c["type"] != "Instruction") + " |")
    w(f"| compiler | {compiler()} |")
    w(f"| date | {context.get('date', '')} |")
    load = context.get("load_avg", [])
    if load:
        w(f"| load average when the kernels started (1, 5, 15 min) | " + ", ".join(f"{x:.1f}" for x in load) +
          " (other work on the machine shares its caches and memory) |")
    w(f"| kernel level chosen at run time | {top} |")
    w("")
    w(f"Kernel times are medians of {a.repetitions} repetitions run in random order, per frame, with the")
    w("buffers resident in the cache hierarchy as they are when the same frame is processed over and over.")
    w("The integrator runs stream distinct frames from memory, as a filter's input does.")
    w("")

    scene = None
    if a.scene:
        with open(a.scene) as f:
            scene = json.load(f)
    if a.e2e:
        with open(a.e2e) as f:
            # The filter's own work per frame, from the kernel figures of this run.
            kernel = {"memcpy_us": times.get("memcpy/-/-/1920x1080_rgb24"),
                      "slide_us": times.get(f"slide_fused/{top}/w60n10/1920x1080_rgb24"),
                      "bytes": SHAPES[0][2], "level": top,
                      "llc_bytes": max((c["size"] for c in context.get("caches", []) if c["type"] != "Instruction"),
                                       default=None)}
            out.extend(e2e_sections(json.load(f), scene, kernel))
    if scene:
        w("## The built-in clip's renderer on one thread")
        w("")
        w(f"Natively, {scene['width']}x{scene['height']} {'gray8' if scene['gray'] else 'RGB24'}: a noisy frame "
          f"{scene['noisy_fps']:.0f} frames/s (the plain reference renderer, which the tests hold it equal to: "
          f"{scene['reference_noisy_fps']:.1f}, so {scene['noisy_fps'] / scene['reference_noisy_fps']:.0f}x), the "
          f"clean frame alone {scene['clean_fps']:.0f}, the output's quality measure (the clean frame made again a "
          f"row at a time and compared) {scene['measure_fps']:.0f}. The tool makes frames on four worker threads."
          + (f" The tool's PNG encoder turns that noisy frame into a {scene['png_bytes'] / 1e6:.1f} MB file in "
             f"{1e3 / scene['png_per_second']:.0f} ms." if scene.get('png_per_second') else ""))
        w("")

    # Targets.
    memcpy_1080 = times["memcpy/-/-/1920x1080_rgb24"]
    size_1080 = SHAPES[0][2]
    memcpy_gbs = TRAFFIC["memcpy"] * size_1080 / memcpy_1080 / 1e3
    rows = []
    reasons = []
    for op, target, label in [("accumulate", TARGET_ACCUMULATE, "AccumulateFrame"),
                              ("slide_fused", TARGET_SLIDE, "sliding step (fused)")]:
        plain = times.get(f"{op}/{top}/w100/1920x1080_rgb24")
        for wname, wlabel in WEIGHTINGS:
            t = times.get(f"{op}/{top}/{wname}/1920x1080_rgb24")
            if t is None:
                continue
            ratio = t / memcpy_1080
            rows.append((f"{label} at 1080p, {wlabel}, {top}", f"<= {target:.2f}x memcpy of the frame",
                         f"{ratio:.2f}x", verdict(ratio <= target, ratio, target, False)))
            if ratio > target and plain:
                gbs = TRAFFIC[op] * size_1080 / t / 1e3
                reasons.append(
                    f"- {label}, {wlabel}: it reads and writes {TRAFFIC[op]:.0f} bytes per frame byte against "
                    f"memcpy's {TRAFFIC['memcpy']:.0f}, and moved them at {gbs:.1f} GB/s against memcpy's "
                    f"{memcpy_gbs:.1f} GB/s; the same operation with factor 100, which does no arithmetic at all, "
                    f"took {plain / memcpy_1080:.2f}x memcpy. Its time is set by memory traffic, which other work "
                    f"on the machine shares (see the load average above), not by its arithmetic.")
    runs = {r["name"]: r for r in integrator["runs"]}
    tmix = {(r["n"], r["threads"]): r for r in ffmpeg}
    s10 = runs.get("sliding_n10")
    for threads, target, label in [("all", TARGET_VS_TMIX_ALL, "tmix with all its threads"),
                                   ("1", TARGET_VS_TMIX_ONE, "tmix on one thread")]:
        base = tmix.get((10, threads))
        if s10 and base:
            ratio = s10["fps"] / base["fps"]
            rows.append((f"sliding window N=10, one core, against {label}", f">= {target:.0f}x",
                         f"{ratio:.1f}x", verdict(ratio >= target, ratio, target, True)))
        else:
            rows.append((f"sliding window N=10, one core, against {label}", f">= {target:.0f}x",
                         "not measured (smoke run or no ffmpeg)", "-"))
    w("## Targets")
    w("")
    w("| measure | target | measured | result |")
    w("|---|---|---|---|")
    for r in rows:
        w("| " + " | ".join(r) + " |")
    w("")
    if reasons:
        w("Where a kernel target is missed in this run, the figures of the same run say why:")
        w("")
        for r in reasons:
            w(r)
        w("")

    # Kernels.
    w("## Pixel kernels")
    w("")
    w("Time per frame, the ratio to a memcpy of one frame, and the effective bandwidth: the bytes an")
    w("operation must read and write at the least (memcpy 2 per frame byte, AccumulateFrame 3, fused")
    w("sliding step 5, two-pass sliding step 8, batch step 3.3) over its time. An effective bandwidth")
    w("close to memcpy's means the operation is limited by memory traffic, not by arithmetic; one above")
    w("memcpy's means that memcpy is not the ceiling of this machine at that size.")
    for key, label, size in SHAPES:
        base = times.get(f"memcpy/-/-/{key}")
        if base is None:
            continue
        w("")
        w(f"### {label} ({size:,} bytes)")
        w("")
        w("| operation | level | weighting | us per frame | x memcpy | effective GB/s |")
        w("|---|---|---|---|---|---|")
        w(f"| memcpy | - | - | {base:.1f} | 1.00 | {TRAFFIC['memcpy'] * size / base / 1e3:.1f} |")
        for op in ["accumulate", "slide_two_pass", "slide_fused", "batch_step"]:
            for wname, wlabel in WEIGHTINGS:
                for lv in levels:
                    t = times.get(f"{op}/{lv}/{wname}/{key}")
                    if t is None:
                        continue
                    gbs = TRAFFIC[op] * size / t / 1e3
                    w(f"| {OPERATION_NAMES[op]} | {lv} | {wlabel} | {t:.1f} | {t / base:.2f} | {gbs:.1f} |")

    # Integrator against ffmpeg.
    w("")
    w("## Frame integrator against ffmpeg tmix")
    w("")
    w(f"CFrameIntegrator on the streaming thread with the workers of its own plan ({integrator['level']} kernels), "
      f"factors 100, no averaging, "
      f"{integrator['width']}x{integrator['height']} RGB24 frames from memory; each output frame is copied")
    w("out as the filter's delivery does. ffmpeg reads the same frames as raw BGR24 from a file and runs")
    w("`tmix=frames=N:weights=1:scale=1` into the null muxer (`-filter_threads 1`, then its default")
    w("threads); frames/s from its own `-benchmark` real time. Batch mode outputs one frame in N; its")
    w("rate counts input frames and is set beside tmix with the same N.")
    w("")
    w("| run | frames | QXVAdd frames/s | tmix 1 thread frames/s | ratio | tmix all threads frames/s | ratio |")
    w("|---|---|---|---|---|---|---|")
    for r in integrator["runs"]:
        one, every = tmix.get((r["n"], "1")), tmix.get((r["n"], "all"))
        cells = [r["name"].replace("_", " "), str(r["frames"]), f"{r['fps']:.0f}"]
        for base in (one, every):
            cells += [f"{base['fps']:.1f}", f"{r['fps'] / base['fps']:.1f}x"] if base else ["-", "-"]
        w("| " + " | ".join(cells) + " |")
    if ffmpeg:
        w("")
        w("The machine's 1-minute load average when each ffmpeg run started (ffmpeg with all threads")
        w("competes with the other work for the cores): " +
          ", ".join(f"{'no filter' if r['n'] == 0 else 'N=' + str(r['n'])} {'one thread' if r['threads'] == '1' else 'all threads'} "
                    f"{r['load']:.1f}" for r in ffmpeg if "load" in r) + ".")
    passthrough = [r for r in ffmpeg if r["n"] == 0]
    if passthrough:
        w("")
        w("For scale, ffmpeg with no filter at all (reading the file, null output) runs at " +
          ", ".join(f"{r['fps']:.0f} frames/s ({'one thread' if r['threads'] == '1' else 'default threads'})"
                    for r in passthrough) + ".")
    if a.step_threads:
        write_step_threads(w, a.step_threads)
    w("")
    with open(a.out, "w") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()
