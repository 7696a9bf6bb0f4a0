#!/usr/bin/env bash
# Runs the timing-sensitive test suites K times in a row and says, per suite
# and build, how many runs passed: a test that fails now and then shows here
# long before it fails someone's submission.
#
#   scripts/flake-hunt.sh [-k K] [--load] [--no-build] [--preset P]... [SUITE...]
#
#   -k K        runs per suite (default 5)
#   --load      keeps every core busy beside the tests (stress-ng --cpu N)
#   --no-build  uses the build trees as they are (else they are brought up
#               to date first)
#   --preset P  only this build (x86, x64, native, native-tsan; repeatable);
#               default: x86 and x64, plus native-tsan for the engine
#   SUITE       a subset of: preview ui devices widths signals engine
#
# The builds run side by side, each Windows build in its own prefix with its
# own Wine server; within a build the preview (a prefix and X server of its
# own) runs beside the other suites, which run one after another as their
# registry lock asks. Each run's output is kept in build/flake-hunt/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

runs=5
load=0
build=1
presets=()
suites=()
while [ $# -gt 0 ]; do
    case "$1" in
        -k) runs=$2; shift 2 ;;
        -k*) runs=${1#-k}; shift ;;
        --load) load=1; shift ;;
        --no-build) build=0; shift ;;
        --preset) presets+=("$2"); shift 2 ;;
        -h | --help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        -*) echo "flake-hunt: unknown option $1" >&2; exit 2 ;;
        *) suites+=("$1"); shift ;;
    esac
done
case "$runs" in '' | *[!0-9]* | 0) echo "flake-hunt: -k needs a count of runs" >&2; exit 2 ;; esac
[ ${#suites[@]} -gt 0 ] || suites=(preview ui devices widths signals engine)
[ ${#presets[@]} -gt 0 ] || presets=(x86 x64 native-tsan)

# The CTest names of each suite (a regular expression for ctest -R).
suite_tests() {
    case "$1" in
        preview) echo '^tool_preview(_keys|_aspect|_device)?$' ;;
        ui) echo '^(ui_tests|ui_frame_shots|live_page_tests)$' ;;
        devices) echo '^tool_devices$' ;;
        widths) echo '^tool_media_widths$' ;;
        signals) echo '^tool_media_signals$' ;;
        engine) echo '^engine_tests$' ;;
        *) echo "flake-hunt: unknown suite $1 (preview ui devices widths signals engine)" >&2; exit 2 ;;
    esac
}
windows_preset() { [ "$1" = x86 ] || [ "$1" = x64 ]; }

for s in "${suites[@]}"; do suite_tests "$s" >/dev/null; done
if [ "$load" = 1 ] && ! command -v stress-ng >/dev/null; then
    echo "flake-hunt: --load needs stress-ng (scripts/setup.sh installs it)" >&2
    exit 2
fi

out="$root/build/flake-hunt"
rm -rf "$out"
mkdir -p "$out"

# Tests are headless except the preview, which brings its own X server.
unset DISPLAY
# shellcheck source=scripts/wine-env.sh
source scripts/wine-env.sh

jobs=$(nproc)
for p in "${presets[@]}"; do
    if [ "$build" = 1 ]; then
        echo "== building $p"
        if windows_preset "$p"; then
            # The prefix exists before the build, as the tests expect it.
            (qx_wine_prefix "$root/build/$p/wineprefix")
        fi
        cmake --preset "$p" >/dev/null
        cmake --build --preset "$p" -j "$jobs" >"$out/build-$p.log" 2>&1 ||
            { tail -30 "$out/build-$p.log"; echo "flake-hunt: the $p build failed" >&2; exit 1; }
    elif [ ! -f "build/$p/CTestTestfile.cmake" ]; then
        echo "flake-hunt: build/$p is not built (run without --no-build, or cmake --build --preset $p)" >&2
        exit 1
    fi
done

stress_pid=""
stop_load() {
    if [ -n "$stress_pid" ]; then
        kill "$stress_pid" 2>/dev/null || true
        wait "$stress_pid" 2>/dev/null || true
    fi
    stress_pid=""
}
trap stop_load EXIT
if [ "$load" = 1 ]; then
    stress-ng --cpu "$jobs" --quiet >/dev/null 2>&1 &
    stress_pid=$!
    echo "== load: stress-ng --cpu $jobs (pid $stress_pid)"
fi

# One lane of a build: its suites K times, in order. Writes "suite preset
# passed runs" lines to its results file.
lane() {
    local p=$1 name=$2 results="$out/results-$1-$2"
    shift 2
    : >"$results"
    local s k regex listed
    declare -A passed=()
    for ((k = 1; k <= runs; ++k)); do
        for s in "$@"; do
            regex=$(suite_tests "$s")
            listed=$(ctest --test-dir "build/$p" -N -R "$regex" | grep -c '^  Test *#' || true)
            [ "$listed" -gt 0 ] || continue
            local log="$out/$p-$s-$k.log"
            if ctest --test-dir "build/$p" -R "$regex" -j "$listed" --output-on-failure >"$log" 2>&1; then
                passed[$s]=$((${passed[$s]:-0} + 1))
            else
                passed[$s]=${passed[$s]:-0}
                echo "$(date +%T) $p $s run $k FAILED (see $log)"
            fi
        done
        echo "$(date +%T) $p ($name): run $k of $runs done"
    done
    for s in "$@"; do
        [ -n "${passed[$s]+set}" ] && echo "$s $p ${passed[$s]} $runs" >>"$results"
    done
    return 0
}

# One build's runs. The preview has a prefix and an X server of its own, so
# it runs beside the other suites, which share the build's prefix and run one
# after another (most of them hold its registry lock).
hunt() {
    local p=$1 s
    local shared=() own=()
    for s in "${suites[@]}"; do
        # Only the suites this build has.
        [ "$(ctest --test-dir "build/$p" -N -R "$(suite_tests "$s")" | grep -c '^  Test *#')" -gt 0 ] || continue
        if [ "$s" = preview ]; then own+=("$s"); else shared+=("$s"); fi
    done
    if windows_preset "$p"; then
        qx_wine_prefix "$root/build/$p/wineprefix"
        qx_wine_start
    fi
    local lanes=()
    if [ ${#own[@]} -gt 0 ]; then
        lane "$p" preview "${own[@]}" &
        lanes+=($!)
    fi
    if [ ${#shared[@]} -gt 0 ]; then
        lane "$p" shared "${shared[@]}" &
        lanes+=($!)
    fi
    local pid
    for pid in "${lanes[@]}"; do wait "$pid"; done
    cat "$out/results-$p"-* >"$out/results-$p" 2>/dev/null || true
    if windows_preset "$p"; then
        qx_wine_stop
        trap - EXIT
    fi
}

pids=()
for p in "${presets[@]}"; do
    hunt "$p" &
    pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
stop_load

echo
printf '%-10s %-12s %s\n' suite build passed
all=1
for p in "${presets[@]}"; do
    while read -r s preset ok total; do
        printf '%-10s %-12s %s of %s\n' "$s" "$preset" "$ok" "$total"
        [ "$ok" = "$total" ] || all=0
    done <"$out/results-$p"
done
[ "$status" = 0 ] || all=0
if [ "$all" = 1 ]; then
    echo "flake-hunt: every suite passed every run"
else
    echo "flake-hunt: some runs failed; their output is in $out"
    exit 1
fi
