"""The end-to-end part of docs/PERFORMANCE.md, from the e2e.json that
scripts/bench_e2e.py writes: the goals met or missed with the figures that
bound them, and the tables they come from. Every ratio is the median of
per-round ratios (both figures from the same round); every figure carries the
median 1-minute load average of the runs behind it."""

import statistics

from bench_e2e_jobs_report import jobs_section

READERS = [("avi", "AVI reader"), ("ffmpeg", "ffmpeg reader"), ("directshow", "DirectShow reader")]
MODES = [("off", "effect off"), ("sliding2", "sliding N=2"), ("sliding10", "sliding N=10"), ("batch2", "batch N=2"),
         ("batch10", "batch N=10")]
WINDOW = {"off": None, "sliding2": 2, "sliding10": 10, "batch2": 2, "batch10": 10}
SIZES = ["720p", "1080p", "4K"]

GOAL_N10 = 3.0
GOAL_N2 = 2.0
GOAL_ON_OFF = 0.9
GOAL_WRITE = 0.9
GOAL_CLIP_FPS = 300.0
# Bytes of memory moved per frame byte: without the effect (the reader's copy from the page cache,
# the filter's copy into the output buffer) and what the sliding step adds (reads of the new frame,
# the frame leaving the window and the accumulator; writes of the accumulator and the ring slot).
OFF_TRAFFIC = 4
EXTRA_TRAFFIC = 5


class Runs:
    def __init__(self, data):
        self.by_id = {}
        for r in data["runs"]:
            self.by_id.setdefault(r["id"], {})[r["round"]] = r

    def has(self, run_id):
        return run_id in self.by_id

    def fps(self, run_id):
        v = self.by_id.get(run_id)
        return statistics.median(r["fps"] for r in v.values()) if v else None

    def load(self, *run_ids):
        loads = [r["load"] for i in run_ids for r in self.by_id.get(i, {}).values()]
        return statistics.median(loads) if loads else None

    def ratio(self, a, b):
        """Median over the rounds that have both."""
        ra, rb = self.by_id.get(a, {}), self.by_id.get(b, {})
        per_round = [ra[k]["fps"] / rb[k]["fps"] for k in ra if k in rb and rb[k]["fps"] > 0]
        return statistics.median(per_round) if per_round else None

    def rounds(self, run_id):
        return len(self.by_id.get(run_id, {}))


def fmt_fps(v):
    return "-" if v is None else (f"{v:,.0f}" if v >= 100 else f"{v:.1f}")


def fmt_load(v):
    return "-" if v is None else f"{v:.1f}"


def verdict(ratio, goal):
    if ratio is None:
        return "not measured"
    if ratio >= goal:
        return "met"
    share = ratio / goal * 100
    # Just short of the goal: enough digits that the share does not read as 100 %.
    return f"missed ({share:.2f}% of the goal, {ratio:.4f})" if share >= 99.5 else f"missed ({share:.0f}% of the goal)"


def default_reader(runs, preset, size="1080p"):
    """The reader the tool chose by itself for the benchmark's files: the AVI reader."""
    return "avi" if runs.has(f"tool/{preset}/avi/{size}/off/null") else "ffmpeg"


def e2e_sections(data, scene=None, kernel=None):
    """scene: scene_bench's one-thread figures of the same run, where there are some; kernel: the
    run's 1080p times of a memcpy and of the fused sliding step (microseconds per frame)."""
    runs = Runs(data)
    presets = data["presets"]
    out = jobs_section(data)  # the users' jobs lead
    w = out.append

    w("## End to end: goals")
    w("")
    w(f"From one run of `scripts/bench_e2e.py` ({data['date']}; {data['machine']['cpu']}, "
      f"{data['machine']['cores']} cores, {data['rounds']} rounds). Every contender ran once per round, the order "
      "rotated from round to round; a ratio is the median of the per-round ratios of two contenders of the same "
      "round, a rate the median over the rounds, and `load` the median 1-minute load average when those runs began "
      "(other work on the machine takes cores and memory bandwidth from both sides of a ratio).")
    if data.get("smoke"):
        w("")
        w("**Smoke run**: tiny frames, one round; the figures say nothing about speed.")
    w("")
    w("| goal | preset | measured | load | result |")
    w("|---|---|---|---|---|")
    explanations = []

    for preset in presets:
        reader = default_reader(runs, preset)
        for mode, n, goal in (("sliding10", 10, GOAL_N10), ("sliding2", 2, GOAL_N2)):
            tool = f"tool/{preset}/{reader}/1080p/{mode}/null"
            base = f"ffmpeg/tmix{n}/all/1080p"
            r = runs.ratio(tool, base)
            w(f"| 1080p RGB24 file, sliding N={n}, `--null`, default reader ({reader}): >= {goal:.0f}x ffmpeg tmix "
              f"(default threads) | {preset} | {fmt_ratio(r)} ({fmt_fps(runs.fps(tool))} against "
              f"{fmt_fps(runs.fps(base))} frames/s) | {fmt_load(runs.load(tool, base))} | {verdict(r, goal)} |")
            if r is not None and r < goal:
                explanations.append(explain_reader_bound(runs, preset, reader, mode, n, goal))
            for other, label in READERS:
                if other == reader:
                    continue
                t = f"tool/{preset}/{other}/1080p/{mode}/null"
                if runs.has(t):
                    ro = runs.ratio(t, base)
                    w(f"| (the same with the {label}) | {preset} | {fmt_ratio(ro)} ({fmt_fps(runs.fps(t))} frames/s) "
                      f"| {fmt_load(runs.load(t, base))} | {'reported' if ro is None or ro >= goal else 'below'} |")
                    if ro is not None and ro < goal:
                        explanations.append(explain_reader_bound(runs, preset, other, mode, n, goal))

    # The row order asked of the runtime's source.
    for preset in presets:
        asked, given = f"rows/{preset}/1080p/top-down", f"rows/{preset}/1080p/as-given"
        if runs.has(asked) and runs.has(given):
            r = runs.ratio(asked, given)
            w(f"| DirectShow reader: top-down rows asked of the runtime's source (1080p, effect off), against its "
              f"own row order | {preset} | {fmt_ratio(r, 2)} ({fmt_fps(runs.fps(asked))} against "
              f"{fmt_fps(runs.fps(given))} frames/s) | {fmt_load(runs.load(asked, given))} | reported |")

    # Effect on against off.
    for preset in presets:
        worst, where, total = None, "", 0
        for key in sweep_keys(runs, preset):
            size, n = key
            r = runs.ratio(f"sweep/{preset}/{size}/n{n}", f"sweep/{preset}/{size}/off")
            if r is None:
                continue
            total += 1
            if worst is None or r < worst:
                worst, where = r, f"{size}, N={n}"
        w(f"| effect on / effect off >= {GOAL_ON_OFF} at every size 320x240..3840x2160 and N 2..10 (sliding, "
          f"default reader) | {preset} | lowest {fmt_ratio(worst, 2)} at {where} ({total} cases) | "
          f"{fmt_load(runs.load(*[i for i in runs.by_id if i.startswith('sweep/' + preset)]))} | "
          f"{verdict(worst, GOAL_ON_OFF)} |")
        if worst is not None and worst < GOAL_ON_OFF:
            explanations.append(explain_on_off(runs, preset, kernel))

    # Writing.
    for preset in presets:
        base = f"tool/{preset}/default/1080p/sliding10"
        for kind, label in (("avi-ram", "AVI to a RAM disk"), ("png30", "`--png-every 30`")):
            r = runs.ratio(f"{base}/{kind}", f"{base}/null")
            w(f"| {label} >= {GOAL_WRITE}x of `--null` (1080p, sliding N=10) | {preset} | {fmt_ratio(r, 2)} | "
              f"{fmt_load(runs.load(base + '/' + kind, base + '/null'))} | {verdict(r, GOAL_WRITE)} |")
            if r is not None and r < GOAL_WRITE:
                explanations.append(explain_write(runs, preset, kind, scene))
        r = runs.ratio(f"{base}/avi-disk", f"{base}/null")
        w(f"| AVI to disk, against `--null` (no goal: the disk sets it) | {preset} | {fmt_ratio(r, 2)} "
          f"({fmt_fps(runs.fps(base + '/avi-disk'))} frames/s; the disk took {fmt_fps(runs.fps('disk/1080p'))} "
          f"frames/s of plain writes) | {fmt_load(runs.load(base + '/avi-disk'))} | reported |")

    # The built-in clip.
    for preset in presets:
        for mode, label in (("off", "effect off"), ("sliding10", "sliding N=10")):
            run_id = f"clip/{preset}/1080p/{mode}"
            v = runs.fps(run_id)
            w(f"| built-in clip at 1080p >= {GOAL_CLIP_FPS:.0f} frames/s ({label}, `--null`, with its PSNR measures) "
              f"| {preset} | {fmt_fps(v)} frames/s | {fmt_load(runs.load(run_id))} | "
              f"{'not measured' if v is None else ('met' if v >= GOAL_CLIP_FPS else 'missed')} |")
            if v is not None and v < GOAL_CLIP_FPS:
                one = (f" (natively {1e3 / scene['noisy_fps']:.1f} ms of one core per noisy 1080p frame and "
                       f"{1e3 / scene['measure_fps']:.1f} ms per measured one, see the one-thread figures below)"
                       if scene and scene.get("width") == 1920 else "")
                explanations.append(
                    f"- Built-in clip, {preset}, {label}: {v:.0f} frames/s. The clip's frames are made by four worker "
                    f"threads{one}, its output measured by two more; the cores the other work on the machine took "
                    f"(load {fmt_load(runs.load(run_id))}) were not there for them.")

    # Memory.
    mem = data.get("memory", {})
    for preset in presets:
        m = mem.get(preset)
        if not m:
            continue
        frame = mem.get("frame_bytes", 0) / 1024
        ring, acc = 10 * frame, frame
        # Source buffers (4), the filter's output buffer (1), none kept by --null.
        graph = 5 * frame
        need = ring + acc + graph
        growth = growth_of(m.get("long", {}).get("samples", []))
        again = " (measured again after the run)" if preset in data.get("memory_rerun", {}).get("presets", []) else ""
        w(f"| peak resident memory at 1080p, sliding N=10{again} | {preset} | {m['sliding10'] / 1024:.0f} MiB: "
          f"{(m['sliding10'] - m['tiny']) / 1024:.0f} MiB over a tiny run's {m['tiny'] / 1024:.0f} MiB, against "
          f"{need / 1024:.0f} MiB for ring, accumulator and graph buffers | - | reported |")
        w(f"| no growth over {m.get('long', {}).get('frames', 0):,} frames (built-in clip, 1080p, sliding N=10) | "
          f"{preset} | {growth} | - | {'met' if growth.startswith('none') else 'see the figures'} |")
    w("")
    if explanations:
        w("Where a goal is missed, the same run's figures say what bounds it:")
        w("")
        out.extend(explanations)
        w("")
    out.extend(tables(runs, data))
    return out


def fmt_ratio(r, digits=1):
    return "-" if r is None else f"{r:.{digits}f}x"


def sweep_keys(runs, preset):
    keys = []
    for i in runs.by_id:
        parts = i.split("/")
        if parts[0] == "sweep" and parts[1] == preset and parts[3].startswith("n"):
            keys.append((parts[2], int(parts[3][1:])))
    return sorted(keys, key=lambda k: (int(k[0].split("x")[0]) * int(k[0].split("x")[1]), k[1]))


def growth_of(samples):
    """Resident memory after the first tenth of the run against the end."""
    if len(samples) < 10:
        return "too short to tell"
    rss = [s[2] for s in samples]
    early = statistics.median(rss[len(rss) // 10: len(rss) // 10 + 5])
    late = statistics.median(rss[-6:-1]) if len(rss) > 6 else rss[-1]
    peak = max(s[1] for s in samples)
    delta = (late - early) / 1024
    if abs(delta) < 8:
        return f"none: {early / 1024:.0f} MiB resident early, {late / 1024:.0f} MiB at the end (peak {peak / 1024:.0f})"
    return f"{delta:+.0f} MiB: {early / 1024:.0f} MiB resident early, {late / 1024:.0f} MiB at the end"


def explain_reader_bound(runs, preset, reader, mode, n, goal):
    """The tool's rate with the effect off is what its reader and graph reach alone."""
    tool = f"tool/{preset}/{reader}/1080p/{mode}/null"
    off = f"tool/{preset}/{reader}/1080p/off/null"
    base = f"ffmpeg/tmix{n}/all/1080p"
    text = (f"- {preset}, {reader} reader, sliding N={n}: {fmt_fps(runs.fps(tool))} frames/s against tmix's "
            f"{fmt_fps(runs.fps(base))}; {goal:.0f}x would be {goal * (runs.fps(base) or 0):.0f}. ")
    r_off = runs.ratio(tool, off)
    text += (f"With the effect off the same path runs at {fmt_fps(runs.fps(off))} frames/s (effect on / off "
             f"{fmt_ratio(r_off, 2)}), so the path outside the filter bounds it")
    if r_off is not None and r_off < GOAL_ON_OFF:
        text += " with the filter's own step on the streaming thread adding to it"
    if reader == "ffmpeg":
        text += (f": ffmpeg's decoder writing the frames into a 1 MiB pipe, read and dropped at once, reached "
                 f"{fmt_fps(runs.fps('pipe/1080p'))} frames/s in the same rounds (a pipe moves about one frame "
                 "per its buffer size per wake-up), and ffmpeg with no filter at all "
                 f"{fmt_fps(runs.fps('ffmpeg/none/1080p'))}.")
    elif reader == "directshow":
        text += (": Wine's GStreamer source (file reading, demuxing, copies between its buffers, on one thread; "
                 f"with the source's own row order it ran at {fmt_fps(runs.fps(f'rows/{preset}/1080p/as-given'))} "
                 f"frames/s, with top-down rows at {fmt_fps(runs.fps(f'rows/{preset}/1080p/top-down'))}).")
    else:
        text += ": reading the file into the samples and the filter's own work on the streaming thread."
    return text


def explain_on_off(runs, preset, kernel=None):
    """Per missed size: what the effect added to each frame's time, beside the memory traffic it adds
    and the cache it needs, from the run's own figures."""
    rows = []
    for key in sweep_keys(runs, preset):
        size, n = key
        r = runs.ratio(f"sweep/{preset}/{size}/n{n}", f"sweep/{preset}/{size}/off")
        if r is not None and r < GOAL_ON_OFF:
            rows.append((size, n, r))
    sizes = sorted({s for s, _, _ in rows}, key=lambda s: int(s.split("x")[0]))
    llc = (kernel or {}).get("llc_bytes")
    parts = []
    for s in sizes:
        off = runs.fps(f"sweep/{preset}/{s}/off")
        ns = [(n, r) for size, n, r in rows if size == s]
        worst_n, worst_r = min(ns, key=lambda x: x[1])
        on = runs.fps(f"sweep/{preset}/{s}/n{worst_n}")
        w, h = (int(v) for v in s.split("x"))
        frame = w * h * 3
        text = f"{s} (N={', '.join(str(n) for n, _ in ns)}; lowest {worst_r:.2f} at N={worst_n}"
        if off and on:
            added = 1e6 / on - 1e6 / off
            text += f": {1e6 / off:.0f} us a frame with the effect off, {added:+.0f} us with it on"
            if added > 0:
                text += f", {EXTRA_TRAFFIC * frame / added / 1e3:.1f} GB/s for the added traffic"
            text += f"; ring and accumulator {(worst_n + 1) * frame / 1048576:.0f} MiB"
        parts.append(text + ")")
    cache = f" (the L3 cache holds {llc / 1048576:.0f} MiB, shared by all cores)" if llc else ""
    return (f"- {preset}, effect on / off below {GOAL_ON_OFF}: " + "; ".join(parts) + ". With the AVI reader the "
            f"path without the effect moves {OFF_TRAFFIC} bytes of memory per frame byte (the read from the page "
            "cache into the sample, the copy into the output buffer); the sliding step adds "
            f"{EXTRA_TRAFFIC} (it reads the new frame, the frame leaving the window and the accumulator, and "
            "writes the accumulator and the new frame into the ring), and the output is then copied from the "
            f"accumulator instead of the input. Where ring and accumulator outgrow the cache{cache} every one of "
            "those bytes goes to memory, and a stream that only moves memory can run at no more than "
            f"{OFF_TRAFFIC}/{OFF_TRAFFIC + EXTRA_TRAFFIC} = {OFF_TRAFFIC / (OFF_TRAFFIC + EXTRA_TRAFFIC):.2f} of "
            "its rate without the effect: the filter is as cheap as its memory traffic allows, and it shows "
            "because the rest of the path now costs little more than one copy of each frame. The smaller the "
            "frames, the more of this stays in the cache; the scatter between neighbouring N at one size is "
            "the run-to-run noise of runs that last well under a second.")


def explain_write(runs, preset, kind, scene=None):
    base = f"tool/{preset}/default/1080p/sliding10"
    null = runs.fps(base + "/null") or 0
    if kind == "png30":
        cost = ""
        if scene and scene.get("png_per_second") and scene.get("width") == 1920:
            ms = 1e3 / scene["png_per_second"]
            cost = (f" One 1080p snapshot of a noisy frame takes the encoder {ms:.0f} ms of a core natively "
                    "(scene_bench); "
                    f"one every 30 frames at {null:.0f} frames/s is {null / 30:.0f} snapshots a second, "
                    f"{null / 30 * ms / 1e3:.1f} cores of encoding beside the stream.")
        return (f"- {preset}, `--png-every 30`: {fmt_fps(runs.fps(base + '/png30'))} against "
                f"{fmt_fps(null)} frames/s.{cost} The streaming thread only hands the kept frame over; the "
                "encoding threads take cores and memory bandwidth from the stream's own threads (reader, filter) "
                "and from the other work on the machine.")
    plain = runs.fps("ram/1080p")
    need = GOAL_WRITE * null
    bound = (f" {GOAL_WRITE}x of `--null` would be {need:.0f} frames/s; the RAM disk itself took "
             f"{fmt_fps(plain)} frames/s of plain one-thread writes of frame-sized blocks in the same rounds"
             + (", less than that, so it bounds the goal (writes to one file of a tmpfs are serialized in the "
                "kernel, where the pages are allocated and zeroed)" if plain and plain < need else "")
             + ".") if null else ""
    return (f"- {preset}, AVI to a RAM disk: {fmt_fps(runs.fps(base + '/avi-ram'))} against {fmt_fps(null)} "
            f"frames/s.{bound} The writer thread writes each frame with one call, after turning top-down rows "
            "over into the bottom-up rows of an AVI frame (ffmpeg's files, which the benchmark reads, are "
            "top-down).")


def tables(runs, data):
    out = []
    w = out.append
    w("## End to end: the tool against ffmpeg")
    w("")
    w("Uncompressed RGB24 AVI files made by ffmpeg (`testsrc2` with noise), read from the page cache; the tool's "
      "output discarded (`--null`); frames/s from the tool's own summary (from the start of streaming to its end) "
      "and from ffmpeg's `-benchmark` real time. In batch mode frames/s count input frames. Each cell: frames/s, "
      "in brackets the ratio to ffmpeg's tmix with its default threads and the same N (effect off: to ffmpeg with "
      "no filter), then the load. `ffmpeg -> pipe` is ffmpeg's decoder, as the ffmpeg reader runs it, into a "
      "1 MiB pipe that is read and dropped at once.")
    for size in SIZES:
        if not any(i.endswith(f"/{size}") or f"/{size}/" in i for i in runs.by_id):
            continue
        w("")
        w(f"### {size}")
        w("")
        w("| contender | " + " | ".join(label for _, label in MODES) + " |")
        w("|---|" + "---|" * len(MODES))
        for preset in data["presets"]:
            for reader, label in READERS:
                cells = []
                for mode, _ in MODES:
                    run_id = f"tool/{preset}/{reader}/{size}/{mode}/null"
                    if not runs.has(run_id):
                        cells.append("-")
                        continue
                    n = WINDOW[mode]
                    base = f"ffmpeg/tmix{n}/all/{size}" if n else f"ffmpeg/none/{size}"
                    cells.append(f"{fmt_fps(runs.fps(run_id))} ({fmt_ratio(runs.ratio(run_id, base))}), "
                                 f"{fmt_load(runs.load(run_id))}")
                if any(c != "-" for c in cells):
                    w(f"| qxvadd-run {preset}, {label} | " + " | ".join(cells) + " |")
        for threads, label in (("one", "ffmpeg tmix, 1 filter thread"), ("all", "ffmpeg tmix, default threads")):
            cells = []
            for mode, _ in MODES:
                n = WINDOW[mode]
                run_id = f"ffmpeg/tmix{n}/{threads}/{size}" if n else None
                cells.append(f"{fmt_fps(runs.fps(run_id))}, {fmt_load(runs.load(run_id))}"
                             if run_id and runs.has(run_id) else "-")
            w(f"| {label} | " + " | ".join(cells) + " |")
        for run_id, label in ((f"ffmpeg/none/{size}", "ffmpeg, no filter"), (f"pipe/{size}", "ffmpeg -> pipe")):
            if runs.has(run_id):
                w(f"| {label} | {fmt_fps(runs.fps(run_id))}, {fmt_load(runs.load(run_id))} |" + " |" * (len(MODES) - 1))

    w("")
    w("### Writing at 1080p, sliding N=10, default reader")
    w("")
    w("| preset | `--null` | AVI to disk | AVI to RAM disk | `--null --png-every 30` |")
    w("|---|---|---|---|---|")
    for preset in data["presets"]:
        base = f"tool/{preset}/default/1080p/sliding10"
        cells = []
        for kind in ("null", "avi-disk", "avi-ram", "png30"):
            run_id = f"{base}/{kind}"
            ratio = "" if kind == "null" else f" ({fmt_ratio(runs.ratio(run_id, base + '/null'), 2)})"
            cells.append(f"{fmt_fps(runs.fps(run_id))}{ratio}, {fmt_load(runs.load(run_id))}")
        w(f"| {preset} | " + " | ".join(cells) + " |")
    w("")
    w(f"Plain writes of the same frame-sized blocks, same rounds: disk {fmt_fps(runs.fps('disk/1080p'))} frames/s, "
      f"RAM disk {fmt_fps(runs.fps('ram/1080p'))} frames/s. The AVI is written from a thread of its own through the "
      "writer's kept samples (at most 32 frames, 128 MB); PNG snapshots by up to three encoding threads.")

    w("")
    w("### The built-in clip at 1080p; the DirectShow reader's row order")
    w("")
    w("| preset | clip, effect off | clip, sliding N=10 | DirectShow reader, rows as the source gives them | "
      "the same, top-down rows asked for |")
    w("|---|---|---|---|---|")
    for preset in data["presets"]:
        cells = []
        for run_id in (f"clip/{preset}/1080p/off", f"clip/{preset}/1080p/sliding10",
                       f"rows/{preset}/1080p/as-given", f"rows/{preset}/1080p/top-down"):
            cells.append(f"{fmt_fps(runs.fps(run_id))}, {fmt_load(runs.load(run_id))}")
        r = runs.ratio(f"rows/{preset}/1080p/top-down", f"rows/{preset}/1080p/as-given")
        cells[-1] += f" ({fmt_ratio(r, 2)} of as given)"
        w(f"| {preset} | " + " | ".join(cells) + " |")
    w("")
    w("The clip runs 600 frames with its two PSNR measures (the input's while each frame is made, the output's on "
      "two threads of its own). Wine's GStreamer source turns every RGB frame over to give bottom-up rows; asked "
      "for top-down rows (the tool does this by itself; `QXVADD_SOURCE_ROWS=as-given` keeps the source's order "
      "for this comparison) it honours them and leaves the frames as they are, effect off.")

    sweep = [k for p in data["presets"] for k in sweep_keys(runs, p)]
    if sweep:
        w("")
        w("### Effect on / effect off, sliding window, default reader")
        w("")
        sizes = sorted({s for s, _ in sweep}, key=lambda s: int(s.split("x")[0]))
        ns = sorted({n for _, n in sweep})
        w("| preset | size | effect off frames/s | " + " | ".join(f"N={n}" for n in ns) + " | load |")
        w("|---|---|---|" + "---|" * len(ns) + "---|")
        for preset in data["presets"]:
            for s in sizes:
                off = f"sweep/{preset}/{s}/off"
                if not runs.has(off):
                    continue
                cells = [fmt_ratio(runs.ratio(f"sweep/{preset}/{s}/n{n}", off), 2) for n in ns]
                ids = [off] + [f"sweep/{preset}/{s}/n{n}" for n in ns]
                w(f"| {preset} | {s} | {fmt_fps(runs.fps(off))} | " + " | ".join(cells) +
                  f" | {fmt_load(runs.load(*ids))} |")

    mem = data.get("memory", {})
    if mem:
        w("")
        w("### Memory")
        w("")
        frame = mem.get("frame_bytes", 0) / 1048576
        w(f"Peak resident memory (VmHWM of the program's process, sampled every 50 ms) at 1080p from the AVI "
          f"reader to `--null`. One frame is {frame:.1f} MiB; sliding N=10 needs the ring of 10 frames and the "
          f"accumulator (11 frames, {11 * frame:.0f} MiB) and the graph's buffers: 4 in the raw-frame source, 1 for "
          f"the filter's output ({5 * frame:.0f} MiB); with `--null` the writer keeps none.")
        rerun = data.get("memory_rerun")
        if rerun:
            w("")
            w(f"The memory of {', '.join(rerun['presets'])} was measured again after the run ({rerun['date']}): "
              f"{rerun['why']}.")
        w("")
        w("| preset | tiny run (64x48) | 1080p, effect off | 1080p, sliding N=10 | on - off | resident over the long run |")
        w("|---|---|---|---|---|---|")
        for preset in data["presets"]:
            m = mem.get(preset)
            if not m:
                continue
            w(f"| {preset} | {m['tiny'] / 1024:.0f} MiB | {m['off'] / 1024:.0f} MiB | {m['sliding10'] / 1024:.0f} MiB "
              f"| {(m['sliding10'] - m['off']) / 1024:.0f} MiB | "
              f"{growth_of(m.get('long', {}).get('samples', []))} |")
    if data.get("retries"):
        w("")
        w(f"Runs started once more because Wine failed to start the program at all (\"ShellExecuteEx failed\"): "
          f"{len(data['retries'])}.")
    if data.get("failures"):
        w("")
        w(f"Runs that failed ({len(data['failures'])}; a ratio is taken over the rounds where both of its runs "
          "succeeded): " + "; ".join(f.replace("\n", " ") for f in data["failures"]))
    w("")
    return out
