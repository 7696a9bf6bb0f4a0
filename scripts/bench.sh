#!/usr/bin/env bash
# Runs the pixel kernel and frame integrator benchmarks and the ffmpeg tmix
# comparison in one go, and writes docs/PERFORMANCE.md from that run.
#
#   scripts/bench.sh          the full run (a few minutes; needs ffmpeg)
#   scripts/bench.sh --smoke  a brief run of the benchmark programs and the
#                             report, without ffmpeg; writes nothing to docs/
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
cmake --build --preset native --target kernel_bench integrator_bench >/dev/null
cores=$(nproc)

if [ "$smoke" = 1 ]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    "$build/bin/kernel_bench" --benchmark_min_time=0.001 --benchmark_format=json \
        --benchmark_out="$work/kernels.json" --benchmark_out_format=json >/dev/null
    "$build/bin/integrator_bench" --width 320 --height 240 --count 4 --total 40 --json "$work/integrator.json" \
        >/dev/null
    python3 scripts/bench_report.py --kernels "$work/kernels.json" --integrator "$work/integrator.json" \
        --cores "$cores" --out "$work/PERFORMANCE.md"
    grep -q "^## Targets" "$work/PERFORMANCE.md"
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

mkdir -p docs
python3 scripts/bench_report.py --kernels "$out/kernels.json" --integrator "$out/integrator.json" \
    --ffmpeg "$out/ffmpeg.json" --cores "$cores" --repetitions $repetitions --out docs/PERFORMANCE.md
sed -n '/^## Targets/,/^## Pixel/p' docs/PERFORMANCE.md | sed '$d'
sed -n '/^| run | frames/,/^$/p' docs/PERFORMANCE.md
echo "wrote docs/PERFORMANCE.md"
