#!/usr/bin/env python3
"""The users' jobs of an e2e.json (scripts/bench_e2e_jobs.py) as the section that leads the
end-to-end part of docs/PERFORMANCE.md: goals met or missed, each miss taken apart from the same
run's figures (the command's start against its streaming, the tool's streaming rate against
ffmpeg's decode alone), and the table of every job.

    bench_e2e_jobs_report.py E2E.JSON      prints the section
"""
import json
import statistics
import sys

GOAL_NULL = 1.2  # H.264 -> --null against tmix
GOAL_DECODE = 1 / 1.15  # ... and against decode alone: within 1.15x of its time
GOAL_ENCODED = 1.1
GOAL_RAW = {10: 2.5, 2: 1.5}


class Jobs:
    def __init__(self, data):
        self.by_id = {}
        for r in data["runs"]:
            if r["id"].startswith("jobs/"):
                self.by_id.setdefault(r["id"], {})[r["round"]] = r

    def has(self, run_id):
        return run_id in self.by_id

    def median(self, run_id, key):
        values = [r[key] for r in self.by_id.get(run_id, {}).values() if r.get(key) is not None]
        return statistics.median(values) if values else None

    def ratio(self, a, b):
        """Median over the rounds of b's whole time over a's: how many times faster a is."""
        ra, rb = self.by_id.get(a, {}), self.by_id.get(b, {})
        per_round = [rb[k]["seconds"] / ra[k]["seconds"] for k in ra if k in rb and ra[k]["seconds"] > 0]
        return statistics.median(per_round) if per_round else None

    def load(self, *run_ids):
        loads = [r["load"] for i in run_ids for r in self.by_id.get(i, {}).values()]
        return statistics.median(loads) if loads else None

    def start(self, run_id):
        """The command's time outside streaming: the whole time less the tool's own (its summary's)."""
        rounds = self.by_id.get(run_id, {}).values()
        values = [r["seconds"] - r["tool_seconds"] for r in rounds if r.get("tool_seconds") is not None]
        return statistics.median(values) if values else None


def fmt(v, digits=2, unit=""):
    return "-" if v is None else f"{v:.{digits}f}{unit}"


def verdict(r, goal):
    if r is None:
        return "not measured"
    return "met" if r >= goal else f"missed ({r / goal * 100:.0f}% of the goal)"


def jobs_section(data):
    j = Jobs(data)
    if not j.by_id:
        return []
    presets = data["presets"]
    out = []
    w = out.append
    w("## End to end: users' jobs, whole commands")
    w("")
    w(f"From one run of `scripts/bench_e2e.py` ({data['date']}; {data['machine']['cpu']}, "
      f"{data['machine']['cores']} cores, {data['rounds']} rounds, interleaved: every command once per round, the "
      "order rotated). Each figure is a command as a user times it, from its start to its end: `./qxvadd` with "
      "Wine **cold** (no Wine server for its prefix: the prefix boots its services first) or **warm** (a server kept "
      "up), against ffmpeg doing the same job. A ratio is the median over the rounds of ffmpeg's whole time over "
      "the tool's (above 1: the tool is faster); `load` is the median 1-minute load average as those commands began. "
      "`start` is the tool's whole time less the time its summary reports (Wine, the wrapper, ffprobe, the "
      "children's start); `stream` is the summary's own rate, which for an encoded output runs until the encoder "
      "has ended.")
    if data.get("smoke"):
        w("")
        w("**Smoke run**: tiny frames, one round; the figures say nothing about speed.")
    w("")
    w("| goal | preset | Wine | measured | load | result |")
    w("|---|---|---|---|---|---|")
    notes = []
    for n in (4, 10):
        base, decode = f"jobs/h264/null/n{n}/tmix", "jobs/h264/null/decode"
        for preset in presets:
            for wine in ("cold", "warm"):
                tool = f"jobs/h264/null/n{n}/{preset}/{wine}"
                if not j.has(tool):
                    continue
                r, rd = j.ratio(tool, base), j.ratio(tool, decode)
                w(f"| 1080p H.264, 600 frames, sliding N={n} average, `--null`: >= {GOAL_NULL}x `tmix=frames={n}` | "
                  f"{preset} | {wine} | {fmt(r)}x ({fmt(j.median(tool, 'seconds'))} s against "
                  f"{fmt(j.median(base, 'seconds'))} s) | {fmt(j.load(tool, base), 1)} | {verdict(r, GOAL_NULL)} |")
                w(f"| (the same) within 1.15x of decode alone | {preset} | {wine} | {fmt(1 / rd if rd else None)}x "
                  f"its time ({fmt(j.median(decode, 'seconds'))} s) | {fmt(j.load(tool, decode), 1)} | "
                  f"{verdict(rd, GOAL_DECODE)} |")
                if r is not None and r < GOAL_NULL and wine == "warm":
                    notes.append(explain_null(j, tool, base, decode, n, preset))
    for preset in presets:
        for wine in ("cold", "warm"):
            tool, base = f"jobs/h264/h264/{preset}/{wine}", "jobs/h264/h264/tmix"
            if j.has(tool):
                r = j.ratio(tool, base)
                w(f"| H.264 -> H.264 (CRF 18, x264 medium, BT.709 4:2:0, audio copied), sliding N=4 average: >= "
                  f"{GOAL_ENCODED}x tmix + the same x264 | {preset} | {wine} | {fmt(r)}x "
                  f"({fmt(j.median(tool, 'seconds'))} s against {fmt(j.median(base, 'seconds'))} s) | "
                  f"{fmt(j.load(tool, base), 1)} | {verdict(r, GOAL_ENCODED)} |")
                if r is not None and r < GOAL_ENCODED and wine == "warm":
                    notes.append(explain_encoded(j, tool, base, preset))
    for n in (10, 2):
        base = f"jobs/raw/n{n}/tmix"
        for preset in presets:
            for wine in ("cold", "warm"):
                tool = f"jobs/raw/n{n}/{preset}/{wine}"
                if j.has(tool):
                    r = j.ratio(tool, base)
                    goal = GOAL_RAW[n]
                    w(f"| 10 s uncompressed 1080p (RGB24 AVI), sliding N={n} sum, `--null`: >= {goal}x "
                      f"`tmix=frames={n}:weights=1:scale=1` | {preset} | {wine} | {fmt(r)}x "
                      f"({fmt(j.median(tool, 'seconds'))} s against {fmt(j.median(base, 'seconds'))} s) | "
                      f"{fmt(j.load(tool, base), 1)} | {verdict(r, goal) if wine == 'cold' else 'reported'} |")
                    if r is not None and r < goal and wine == "cold":
                        notes.append(explain_raw(j, tool, base, n, goal, preset))
    for label, tool_id, bases in (
            ("1080p HEVC, sliding N=4 average, `--null`, against `tmix=frames=4` / decode alone", "jobs/hevc/null/n4",
             ("jobs/hevc/null/n4/tmix", "jobs/hevc/null/decode")),
            ("HEVC -> HEVC (CRF 20, x265 medium), sliding N=4 average, against tmix + the same x265",
             "jobs/hevc/hevc", ("jobs/hevc/hevc/tmix",))):
        for preset in presets:
            for wine in ("cold", "warm"):
                tool = f"{tool_id}/{preset}/{wine}"
                if j.has(tool):
                    ratios = " / ".join(f"{fmt(j.ratio(tool, b))}x" for b in bases)
                    w(f"| {label} | {preset} | {wine} | {ratios} ({fmt(j.median(tool, 'seconds'))} s against "
                      f"{' / '.join(fmt(j.median(b, 'seconds')) + ' s' for b in bases)}) | "
                      f"{fmt(j.load(tool, *bases), 1)} | reported |")
    psnr = data.get("jobs_psnr", {})
    if psnr:
        w("")
        for key, v in sorted(psnr.items()):
            w(f"- PSNR of the tool's output against ffmpeg's (tmix, the same encoder settings), {key}: "
              f"Y {v['y']} dB, U {v['u']} dB, V {v['v']} dB, average {v['average']} dB. The tool averages in "
              "BGR24 (the decoder's BT.601 conversion, then BT.709 4:2:0 for the encoder); tmix averages the "
              "4:2:0 planes as they are, so the two differ by the chroma's round trip, most at the test "
              "pattern's sharp colour edges.")
    if notes:
        w("")
        w("Where the misses come from, in this run's own figures:")
        w("")
        for note in notes:
            w(f"- {note}")
    pipes = [(name, f"jobs/h264/pipe/{name}") for name in ("bgr24", "bgr24-threads4", "yuv420p")]
    if any(j.has(i) for _, i in pipes):
        w("")
        w("### The decoder's side of the ffmpeg reader (1080p H.264, 600 frames)")
        w("")
        w("ffmpeg decoding into NUT as the tool's reader asks it to, into a pipe with the broker's 1 MiB buffer, "
          "read and dropped at once; `main thread` is the CPU time of ffmpeg's main thread, which converts, muxes "
          "and writes the pipe while the decoder's threads decode.")
        w("")
        w("| decoder output | whole s | frames/s | main thread CPU s | load |")
        w("|---|---|---|---|---|")
        labels = {"bgr24": "BGR24, as the tool asks (`format=pix_fmts=bgr24\\|gray`)",
                  "bgr24-threads4": "BGR24, the conversion on 4 threads (`scale=threads=4,format=...`)",
                  "yuv420p": "yuv420p as decoded (half the bytes)"}
        for name, i in pipes:
            w(f"| {labels[name]} | {fmt(j.median(i, 'seconds'))} | {fmt(j.median(i, 'fps'), 0)} | "
              f"{fmt(j.median(i, 'main_cpu'))} | {fmt(j.load(i), 1)} |")
    w("")
    w("### Every job")
    w("")
    w("| job | command | whole s | start s | stream frames/s | load |")
    w("|---|---|---|---|---|---|")
    for run_id in sorted(j.by_id):
        w(f"| {run_id[5:]} | {'qxvadd' if '/x86/' in run_id or '/x64/' in run_id else 'ffmpeg'} | "
          f"{fmt(j.median(run_id, 'seconds'))} | {fmt(j.start(run_id))} | {fmt(j.median(run_id, 'tool_fps'), 0)} | "
          f"{fmt(j.load(run_id), 1)} |")
    w("")
    return out


def explain_null(j, tool, base, decode, n, preset):
    start, whole = j.start(tool), j.median(tool, "seconds")
    stream = j.median(tool, "tool_fps")
    frames = j.median(tool, "frames")
    dec = frames / j.median(decode, "seconds") if j.median(decode, "seconds") else None
    streamed = frames / stream if stream else None
    best = j.median(base, "seconds") / streamed if streamed and j.median(base, "seconds") else None
    pipe, half, threads = "jobs/h264/pipe/bgr24", "jobs/h264/pipe/yuv420p", "jobs/h264/pipe/bgr24-threads4"
    ceiling = ""
    if j.has(pipe):
        rate = j.median(pipe, "fps")
        ceiling = (f" ffmpeg's decoder alone into a pipe as the reader asks it (BGR24, read at once by a native "
                   f"program) runs at {fmt(rate, 0)} frames/s, its main thread (which converts, muxes and writes "
                   f"the pipe) busy {fmt(j.median(pipe, 'main_cpu'))} s of its {fmt(j.median(pipe, 'seconds'))} s")
        if j.has(threads) and j.has(half):
            rate_threads, rate_half = j.median(threads, "fps"), j.median(half, "fps")
            ceiling += (f"; with the conversion on 4 threads it runs at {fmt(rate_threads, 0)} frames/s, in "
                        f"yuv420p (half the bytes) at {fmt(rate_half, 0)}")
            if rate_threads < 1.1 * rate and rate_half > 1.3 * rate:
                ceiling += (": the bytes moved (into NUT packets and through the pipe) cost the time, not the "
                            "conversion")
        ceiling += "."
        allowed = j.median(base, "seconds") / GOAL_NULL if j.median(base, "seconds") else None
        if allowed is not None and j.median(pipe, "seconds") > allowed:
            ceiling += (f" That pipe alone takes {fmt(j.median(pipe, 'seconds'))} s, more than the {fmt(allowed)} s "
                        f"the whole command may take for {GOAL_NULL}x tmix: with BGR24 frames the goal is out of "
                        "reach before Wine or the filter add anything.")
    return (f"{preset}, H.264 -> `--null`, N={n}, warm: of {fmt(whole)} s, {fmt(start)} s is the start and "
            f"{fmt(streamed)} s streaming at {fmt(stream, 0)} frames/s, where ffmpeg's whole command decodes the "
            f"file at {fmt(dec, 0)} frames/s. With no start at all the ratio would be {fmt(best)}x tmix and "
            f"{fmt(streamed / j.median(decode, 'seconds') if streamed and j.median(decode, 'seconds') else None)}x "
            f"decode alone's time. The start is the start-up work (Wine, ffprobe, the children).{ceiling}")


def explain_encoded(j, tool, base, preset):
    stream, streamed = j.median(tool, "tool_fps"), j.median(tool, "tool_seconds")
    theirs = j.median(base, "seconds")
    wholes = [r["seconds"] for r in j.by_id[tool].values()]
    spread = f"{min(wholes):.2f}-{max(wholes):.2f} s over the rounds"
    if streamed is not None and theirs is not None and streamed > theirs / GOAL_ENCODED:
        where = (f"its streaming alone, to the encoder's end ({fmt(streamed)} s at {fmt(stream, 0)} frames/s), "
                 f"is over the {fmt(theirs / GOAL_ENCODED)} s the goal allows: the tool's two pipes (BGR24 "
                 "frames in from the decoder and out to the encoder, converted there to BT.709 4:2:0) and x264 "
                 "together take longer than ffmpeg's decode, tmix and x264 in one process")
    else:
        where = f"its start ({fmt(j.start(tool))} s) takes what its streaming ({fmt(streamed)} s) leaves of the goal"
    return (f"{preset}, H.264 -> H.264, warm: {fmt(j.median(tool, 'seconds'))} s whole ({spread}) against "
            f"ffmpeg's {fmt(theirs)} s; {where}.")


def explain_raw(j, tool, base, n, goal, preset):
    start, whole = j.start(tool), j.median(tool, "seconds")
    theirs = j.median(base, "seconds")
    allowed = theirs / goal if theirs else None
    streaming = whole - start if whole is not None and start is not None else None
    bound = ("the start alone is over it" if start is not None and allowed is not None and start > allowed
             else "the start and the streaming together are over it")
    return (f"{preset}, uncompressed N={n}, cold: {fmt(start)} s of the {fmt(whole)} s is the start, against "
            f"ffmpeg's whole {fmt(theirs)} s; streaming alone takes {fmt(streaming)} s. A {goal}x goal leaves the "
            f"whole command {fmt(allowed)} s: {bound}.")


if __name__ == "__main__":
    with open(sys.argv[1]) as f:
        print("\n".join(jobs_section(json.load(f))))
