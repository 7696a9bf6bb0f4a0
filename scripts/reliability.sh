#!/usr/bin/env bash
# Runs every reliability campaign long, on x86 and x64 under Wine, and the
# host's parser campaigns natively under ASan/UBSan, and writes
# docs/RELIABILITY.md from that run: per campaign and architecture the inputs
# tried, crashes, hangs, wrong frames and answers, leaked blocks, and what the
# outputs are checked against. (./scripts/test.sh runs them briefly.)
#
#   scripts/reliability.sh                 the long run (about an hour on 15 cores)
#   scripts/reliability.sh --scale 0.01    the same campaigns, each with 1 % of its seeds
#   scripts/reliability.sh --jobs 4        campaigns run side by side (default 6)
#
# A campaign runs its seeds in child processes under a watchdog; a crash or a
# hang is recorded with its seed and the run goes on from the next one. Logs
# and summaries go to build/reliability/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scale=1
jobs=6
while [ $# -gt 0 ]; do
    case "$1" in
    --scale) scale=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    *) echo "usage: $0 [--scale FACTOR] [--jobs N]" >&2; exit 2 ;;
    esac
done

# Seeds per campaign and architecture (about a million inputs in all), and
# how many processes share a campaign's seeds.
campaigns=(
    media-types:5000:1
    persist-stream:5000:1
    registry:5000:1
    ini-files:2000:2
    samples:3000:2
    graph-storm:300:2
    flow-control:300:3
    downstream-faults:3000:2
    allocation-failures:200:2
)

./scripts/setup.sh >/dev/null
source scripts/wine-env.sh

out=$root/build/reliability
rm -rf "$out"
mkdir -p "$out"
started=$(date +%s)
# The host's portable parsers, natively under the sanitizers, beside the
# Windows campaigns: their seeds in shards of their own.
cmake --preset native-asan >/dev/null
cmake --build --preset native-asan --target parser_campaign >/dev/null
host_seeds=$(python3 -c "import math; print(max(1, math.ceil(500000 * $scale)))")
host_pids=()
cmdline_seeds=$(python3 -c "import math; print(max(10, math.ceil(1000000 * $scale)))")
for format in nut avi; do
    build/native-asan/bin/parser_campaign "$format" --seeds "$host_seeds" --ffprobe \
        >"$out/host-$format.log" 2>&1 &
    host_pids+=($!)
done
for preset in x86 x64; do
    echo "== $preset"
    [ -f "build/$preset/build.ninja" ] || cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" --target reliability QXVAdd tool_unit_tests >/dev/null
    qx_wine_prefix "$root/build/$preset/wineprefix"
    qx_wine_start
    running=0
    # The campaigns' own processes: the prefix's desktop holder runs beside
    # them until the server stops, so a bare `wait` would never return.
    campaign_pids=()
    for entry in "${campaigns[@]}"; do
        IFS=: read -r name count shards <<<"$entry"
        seeds=$(python3 -c "import math; print(max($shards, math.ceil($count * $scale)))")
        for ((shard = 0; shard < shards; shard++)); do
            first=$((1 + seeds * shard / shards))
            end=$((1 + seeds * (shard + 1) / shards))
            part=$preset-$name-$shard
            (
                wine "build/$preset/bin/reliability.exe" run "$name" --seeds "$first:$end" \
                    --summary "$(winepath -w "$out/$part.summary" 2>/dev/null)" >"$out/$part.log" 2>&1 || true
                tail -n 1 "$out/$part.log"
            ) &
            campaign_pids+=($!)
            running=$((running + 1))
            if [ "$running" -ge "$jobs" ]; then
                wait -n
                running=$((running - 1))
            fi
        done
    done
    wait "${campaign_pids[@]}"
    # The tool's option parser: a million mutated command lines, in shards
    # that each end well within the per-test watchdog (30 s), also on a
    # loaded machine (100,000 took over 30 s beside a full load).
    for ((shard = 0; shard < 40; shard++)); do
        QX_OPTIONS_CAMPAIGN_FIRST=$((1 + shard * cmdline_seeds / 40)) QX_OPTIONS_CAMPAIGN_SEEDS=$((cmdline_seeds / 40)) \
            wine "build/$preset/bin/tool_unit_tests.exe" --gtest_filter='OptionsCampaign.*' \
            >"$out/cmdline-$preset-$shard.log" 2>&1 || true
    done
    qx_wine_stop
done
wait "${host_pids[@]}" # the host's parsers
seconds=$(($(date +%s) - started))

python3 scripts/reliability_report.py --results "$out" --seconds "$seconds" --scale "$scale" \
    --commit "$(git rev-parse --short HEAD)$(git diff --quiet HEAD -- . ':!docs' || echo ' (with local changes)')" \
    --out docs/RELIABILITY.md
echo "wrote docs/RELIABILITY.md"
