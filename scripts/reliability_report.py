#!/usr/bin/env python3
"""Writes docs/RELIABILITY.md from the summaries of a scripts/reliability.sh run."""
import argparse
import datetime
import glob
import os
import platform
import re

COLUMNS = ["inputs", "frames", "crashes", "hangs", "wrongframes", "wronganswers", "leaked"]
ORDER = ["media-types", "persist-stream", "registry", "ini-files", "samples", "graph-storm", "flow-control",
         "downstream-faults", "allocation-failures"]


def read(path):
    result = {"findings": [], "covers": "", "references": "", "found": 0}
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("SUMMARY "):
                for key, value in re.findall(r"(\w+)=(\S+)", line):
                    result[key] = value
            elif line.startswith("covers="):
                result["covers"] = line[7:]
            elif line.startswith("references="):
                result["references"] = line[11:]
            elif line.startswith("findings="):
                result["found"] = int(line[9:])
            elif line.startswith("finding="):
                result["findings"].append(line[8:])
    return result


def merge(parts):
    """One run per campaign and architecture from the processes that shared its seeds."""
    runs = {}
    for part in sorted(parts, key=lambda r: int(r["seeds"].split(":")[0])):
        key = (part["campaign"], part["arch"])
        if key not in runs:
            runs[key] = dict(part, findings=list(part["findings"]))
            continue
        run = runs[key]
        for c in COLUMNS:
            run[c] = str(int(run[c]) + int(part[c]))
        first = min(int(run["seeds"].split(":")[0]), int(part["seeds"].split(":")[0]))
        end = max(int(run["seeds"].split(":")[1]), int(part["seeds"].split(":")[1]))
        run["seeds"] = f"{first}:{end}"
        run["seconds"] = str(max(float(run["seconds"]), float(part["seconds"])))
        run["found"] += part["found"]
        run["findings"] += part["findings"]
    for run in runs.values():
        run["findings"] = run["findings"][:40]
    return list(runs.values())


def number(n):
    return f"{int(n):,}".replace(",", " ")


HOST_LINE = re.compile(r"^(?P<format>\w+): \d+ valid inputs, (?P<inputs>\d+) inputs \((?P<distinct>\d+) distinct\), "
                       r"(?P<opened>\d+) opened, \d+ video frames read; (?P<loops>\d+) loops, (?P<oversized>\d+) "
                       r"oversized frames, (?P<silent>\d+) silent losses \((?P<probed>\d+) compared")


def host_parsers(results):
    """The summary lines of the host's parser campaigns (host-*.log)."""
    found = []
    for path in sorted(glob.glob(os.path.join(results, "host-*.log"))):
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                m = HOST_LINE.match(line.strip())
                if m:
                    found.append({k: int(v) if v.isdigit() else v for k, v in m.groupdict().items()})
    return found


CMDLINE_LINE = re.compile(r"^\[ campaign \] seeds (?P<first>\d+)\.\.(?P<last>\d+): (?P<distinct>\d+) distinct command "
                          r"lines, (?P<accepted>\d+) accepted")


def command_lines(results):
    """Per architecture: the option parser's shards (cmdline-ARCH-K.log), summed, and the shards that failed."""
    found = {}
    for path in sorted(glob.glob(os.path.join(results, "cmdline-*.log"))):
        arch = os.path.basename(path).split("-")[1]
        entry = found.setdefault(arch, {"inputs": 0, "distinct": 0, "accepted": 0, "failed": 0})
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        m = next((CMDLINE_LINE.match(line) for line in text.splitlines() if CMDLINE_LINE.match(line)), None)
        if not m or "[  PASSED  ] 1 test" not in text:
            entry["failed"] += 1
            continue
        entry["inputs"] += int(m["last"]) - int(m["first"]) + 1
        entry["distinct"] += int(m["distinct"])
        entry["accepted"] += int(m["accepted"])
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--results", required=True)
    parser.add_argument("--seconds", type=int, default=0)
    parser.add_argument("--scale", default="1")
    parser.add_argument("--commit", default="")
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    parts = [read(p) for p in sorted(glob.glob(os.path.join(args.results, "*.summary")))]
    runs = merge([r for r in parts if "campaign" in r])
    runs.sort(key=lambda r: (ORDER.index(r["campaign"]) if r["campaign"] in ORDER else 99, r["arch"]))
    archs = sorted({r["arch"] for r in runs})

    lines = []
    w = lines.append
    w("# Reliability")
    w("")
    w("Seeded random campaigns against QXVAdd.dll (the module the x86 and x64 presets build) in Wine's "
      "DirectShow runtime, run long by `scripts/reliability.sh`; `./scripts/test.sh` runs each of them briefly. "
      "Each seed is one run of a campaign with its own random source, so any line below can be replayed with "
      "`reliability run CAMPAIGN --seeds S:S+1` under the build tree's Wine prefix.")
    w("")
    when = datetime.datetime.now().strftime("%Y-%m-%d %H:%M")
    w(f"Run: {when}, commit {args.commit}, {args.seconds // 60} min {args.seconds % 60} s on "
      f"{os.cpu_count()} cores ({platform.system()} {platform.release()}), seed counts scaled by {args.scale}.")
    w("")
    w("How it counts:")
    w("")
    w("- **inputs**: what the campaign offered the filter: media types, streams, registry values, INI files, "
      "samples, settings calls, stream events, state changes, lifecycles.")
    w("- **crashes**, **hangs**: a campaign runs its seeds in child processes; the runner records a child that "
      "dies (an access violation, std::terminate) or whose call or seed outlives its watchdog, with the seed, "
      "and goes on from the next seed. Sample buffers, output buffers and format blocks end at a no-access "
      "page, so an over-read or over-write faults at once; a released downstream filter's memory is "
      "released with it.")
    w("- **frames**: whole output frames checked; **wrong frames**: of those, frames that differ from the "
      "reference or break the invariant named below. **wrong answers**: results, records, buffer requests or "
      "events other than expected.")
    w("- **leaked blocks**: busy blocks of the C runtime's heap and the process heap (HeapWalk), and the "
      "blocks the module holds through its own allocation imports, that a seed leaves behind after a "
      "warm-up, confirmed by running the seed again (up to six times; one run that leaves nothing shows a "
      "cache, not a leak). The number is what every re-run left.")
    w("")
    w("## Totals")
    w("")
    w("| architecture | inputs | frames | crashes | hangs | wrong frames | wrong answers | leaked blocks |")
    w("|---|---:|---:|---:|---:|---:|---:|---:|")
    grand = {c: 0 for c in COLUMNS}
    for arch in archs:
        total = {c: sum(int(r[c]) for r in runs if r["arch"] == arch) for c in COLUMNS}
        for c in COLUMNS:
            grand[c] += total[c]
        w(f"| {arch} | " + " | ".join(number(total[c]) for c in COLUMNS) + " |")
    w("| **both** | " + " | ".join(f"**{number(grand[c])}**" for c in COLUMNS) + " |")
    w("")
    host = host_parsers(args.results)
    if host:
        w("## The host's parsers")
        w("")
        w("Seeded mutations of valid inputs (built here and written by ffmpeg) against the host's portable "
          "readers, natively under ASan and UBSan (`parser_campaign nut|avi`): every input ends in frames or a "
          "refusal with a reason. A *loop* is a reader that goes round without consuming input, an *oversized* "
          "frame one announced as readable past the bytes there are, a *silent loss* a clean end with fewer "
          "frames than ffprobe reads from the same input and nothing to tell of it. Settings calls are not "
          "counted here: these are distinct malformed files and streams.")
        w("")
        w("| format | inputs | distinct | opened | loops | oversized | silent losses | compared with ffprobe |")
        w("|---|---:|---:|---:|---:|---:|---:|---:|")
        for h in host:
            w(f"| {h['format']} | {number(h['inputs'])} | {number(h['distinct'])} | {number(h['opened'])} | "
              f"{h['loops']} | {h['oversized']} | {h['silent']} | {number(h['probed'])} |")
        w("")
    cmdline = command_lines(args.results)
    if cmdline:
        w("## The command line")
        w("")
        w("Mutated command lines (options from the table, values on and past their limits, huge and malformed "
          "numbers, long and odd text) through the tool's option parser in-process under Wine "
          "(`tool_unit_tests`, `OptionsCampaign`): each ends in options within their ranges or a usage error with "
          "a reason, the same on a second parse. Distinct: counted within each shard of the seeds. A failed "
          "shard is one that crashed, hung or found a fault.")
        w("")
        w("| arch | command lines | distinct | accepted | failed shards |")
        w("|---|---:|---:|---:|---:|")
        for arch, c in sorted(cmdline.items()):
            w(f"| {arch} | {number(c['inputs'])} | {number(c['distinct'])} | {number(c['accepted'])} | "
              f"{c['failed']} |")
        w("")
    w("## Per campaign")
    w("")
    w("Seconds: the wall time of the slowest of the processes that shared the campaign's seeds.")
    w("")
    w("| campaign | arch | seeds | inputs | frames | crashes | hangs | wrong frames | wrong answers | leaked blocks "
      "| seconds |")
    w("|---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    for r in runs:
        first, end = r["seeds"].split(":")
        w(f"| {r['campaign']} | {r['arch']} | {first}..{int(end) - 1} | "
          + " | ".join(number(r[c]) for c in COLUMNS) + f" | {float(r['seconds']):.0f} |")
    w("")
    w("## What each campaign tries, and what its outputs are checked against")
    w("")
    seen = set()
    for r in runs:
        if r["campaign"] in seen:
            continue
        seen.add(r["campaign"])
        w(f"**{r['campaign']}**: {r['covers']}.")
        w("")
        w(f"*Checked against*: {r['references']}.")
        w("")
    w("## Findings")
    w("")
    any_finding = False
    for r in runs:
        if not r["found"]:
            continue
        any_finding = True
        w(f"### {r['campaign']} ({r['arch']}): {r['found']} findings, the first {len(r['findings'])}")
        w("")
        for finding in r["findings"]:
            w(f"- `{finding}`")
        w("")
    if not any_finding:
        w("None: no crash, hang, wrong frame, wrong answer or leaked block in any campaign.")
        w("")
    with open(args.out, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    main()
