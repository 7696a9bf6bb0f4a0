#!/usr/bin/env bash
# Runs the pixel kernel and frame integrator benchmarks, the ffmpeg tmix
# comparison, the built-in clip's renderer and the tool end to end under Wine
# (scripts/bench_e2e.py) in one go, and writes docs/PERFORMANCE.md from that
# run.
#
#   scripts/bench.sh          the full run (about an hour; needs ffmpeg, the
#                             x86 and x64 builds and a quiet machine: see the
#                             load averages the report gives)
#   scripts/bench.sh --smoke  a brief run of every part and the report, with
#                             tiny inputs; writes nothing to docs/
set -euo pipefail
cd "$(dirname "$0")/.."

smoke=0
case "${1:-}" in
--smoke) smoke=1 ;;
"") ;;
*)
    echo "usage: $0 [--smoke]" >&2
    exit 2
    ;;
esac

build=build/native
[ -f "$build/build.ninja" ] || cmake --preset native >/dev/null
cmake --build --preset native --target kernel_bench integrator_bench scene_bench host_pass_bench >/dev/null
cores=$(nproc)

if [ "$smoke" = 1 ]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    "$build/bin/kernel_bench" --benchmark_min_time=0.001 --benchmark_format=json \
        --benchmark_out="$work/kernels.json" --benchmark_out_format=json >/dev/null
    "$build/bin/integrator_bench" --width 320 --height 240 --count 4 --total 40 --json "$work/integrator.json" \
        >/dev/null
    "$build/bin/integrator_bench" --step-threads --rounds 1 --width 640 --height 480 --count 4 --total 20 \
        --json "$work/step-threads.json" >/dev/null
    "$build/bin/scene_bench" --size 320x240 --frames 4 --json "$work/scene.json" >/dev/null
    "$build/bin/host_pass_bench" --smoke | grep -q "clipped bytes counted"
    e2e=()
    # The end-to-end part needs a Windows build, Wine and ffmpeg; where they are, it runs briefly too.
    if [ -f build/x86/bin/qxvadd-run.exe ] || [ -f build/x64/bin/qxvadd-run.exe ]; then
        if command -v ffmpeg >/dev/null && command -v wine >/dev/null; then
            python3 scripts/bench_e2e.py --out "$work" --smoke >"$work/e2e.log" 2>&1 ||
                { cat "$work/e2e.log" >&2; exit 1; }
            e2e=(--e2e "$work/e2e.json")
        fi
    fi
    python3 scripts/bench_report.py --kernels "$work/kernels.json" --integrator "$work/integrator.json" \
        --scene "$work/scene.json" "${e2e[@]}" --cores "$cores" --step-threads "$work/step-threads.json" \
        --out "$work/PERFORMANCE.md"
    grep -q "^## Targets" "$work/PERFORMANCE.md"
    grep -q "^## Frame step on several threads" "$work/PERFORMANCE.md"
    if [ ${#e2e[@]} -gt 0 ]; then grep -q "^## End to end: goals" "$work/PERFORMANCE.md"; fi
    echo "benchmark smoke run: ok"
    exit 0
fi

command -v ffmpeg >/dev/null || {
    echo "$0: the full run compares with ffmpeg, which is not installed" >&2
    exit 1
}

out=$build/bench-results
mkdir -p "$out"
repetitions=7

echo "== pixel kernels ($repetitions repetitions, random order)"
"$build/bin/kernel_bench" --benchmark_repetitions=$repetitions --benchmark_enable_random_interleaving=true \
    --benchmark_min_time=0.1 --benchmark_out="$out/kernels.json" --benchmark_out_format=json \
    --benchmark_display_aggregates_only=true | grep -E "_median" | sort || true

# The same 1080p frames for the integrator and for ffmpeg.
frames=$out/frames.rgb
count=30
if [ "$(stat -c %s "$frames" 2>/dev/null || echo 0)" != $((1920 * 3 * 1080 * count)) ]; then
    "$build/bin/integrator_bench" --write-frames "$frames" --count $count
fi
loops=9
total=$((count * (loops + 1)))

echo "== frame integrator"
"$build/bin/integrator_bench" --frames "$frames" --total $((total * 2)) --json "$out/integrator.json"

echo "== frame step on several threads against one thread and the effect off"
step_threads=()
for size in 1920x1080 3840x2160; do
    "$build/bin/integrator_bench" --step-threads --rounds 5 --width "${size%x*}" --height "${size#*x}" \
        --count 12 --total 120 --json "$out/step-threads-$size.json"
    step_threads+=("$out/step-threads-$size.json")
done

# One ffmpeg run: prints {"n":..,"threads":..,"frames":..,"seconds":..,"fps":..,"load":..},
# load being the machine's 1-minute load average when it started.
run_ffmpeg() {
    local n=$1 threads=$2 filter log
    if [ "$n" = 0 ]; then filter=null; else filter="tmix=frames=$n:weights=1:scale=1"; fi
    local thread_option=()
    [ "$threads" = 1 ] && thread_option=(-filter_threads 1)
    log=$out/ffmpeg-n$n-$threads.log
    local load
    load=$(cut -d' ' -f1 /proc/loadavg)
    ffmpeg -hide_banner -nostdin -nostats -benchmark -f rawvideo -pix_fmt bgr24 -s 1920x1080 \
        -stream_loop $loops -i "$frames" "${thread_option[@]}" -vf "$filter" -f null - 2>"$log"
    local seconds done_frames
    seconds=$(grep -o 'rtime=[0-9.]*' "$log" | tail -1 | cut -d= -f2)
    done_frames=$(grep -o 'frame= *[0-9]*' "$log" | tail -1 | tr -dc 0-9)
    [ "$done_frames" = "$total" ] || {
        echo "$0: ffmpeg processed ${done_frames:-no} frames instead of $total, see $log" >&2
        exit 1
    }
    python3 -c "import json,sys; n,t,f,s,l=sys.argv[1:]; print(json.dumps({'n':int(n),'threads':t,'frames':int(f),'seconds':float(s),'fps':int(f)/float(s),'load':float(l)}))" \
        "$n" "$threads" "$done_frames" "$seconds" "$load"
}

echo "== ffmpeg tmix ($total frames each)"
{
    echo "["
    run_ffmpeg 2 1
    echo ","
    run_ffmpeg 2 all
    echo ","
    run_ffmpeg 10 1
    echo ","
    run_ffmpeg 10 all
    echo ","
    run_ffmpeg 0 all
    echo "]"
} >"$out/ffmpeg.json"

echo "== built-in clip renderer (one thread)"
"$build/bin/scene_bench" --json "$out/scene.json"

echo "== end to end under Wine (scripts/bench_e2e.py; load now: $(cut -d' ' -f1-3 /proc/loadavg))"
python3 scripts/bench_e2e.py --out "$out"

mkdir -p docs
python3 scripts/bench_report.py --kernels "$out/kernels.json" --integrator "$out/integrator.json" \
    --ffmpeg "$out/ffmpeg.json" --scene "$out/scene.json" --e2e "$out/e2e.json" --cores "$cores" \
    --repetitions $repetitions --step-threads "${step_threads[@]}" --out docs/PERFORMANCE.md
# The host's own passes around the filter (clip counting, dark frames, cuts), beside the filter's work.
"$build/bin/host_pass_bench" >>docs/PERFORMANCE.md
sed -n '/^## End to end: goals/,/^## End to end: the tool/p' docs/PERFORMANCE.md | sed '$d'
sed -n '/^## Targets/,/^## Pixel/p' docs/PERFORMANCE.md | sed '$d'
sed -n '/^| run | frames/,/^$/p' docs/PERFORMANCE.md
echo "wrote docs/PERFORMANCE.md"
