#!/usr/bin/env bash
# Sets up the machine, builds every preset and runs every test: native (plain,
# ASan+UBSan, TSan) and the Windows builds under Wine for x86 and x64.
#
# Three parts: the native presets, x86 and x64. On a machine with the cores
# for it (QX_TEST_PARALLEL=auto: 8 or more) they run side by side, each into a
# log of its own under build/test-logs that is printed whole when the part
# ends; QX_TEST_PARALLEL=0 runs them one after another. x64's tests start once
# the x86 build is done, because its installer tests carry the x86 files.
# Each Windows build's Wine prefix is made while its compilers run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

./scripts/setup.sh
./scripts/check-format.sh
# The tests are headless: the prefix's windows take the null driver.
unset DISPLAY
source scripts/wine-env.sh

jobs=$(nproc)
parallel=${QX_TEST_PARALLEL:-auto}
if [ "$parallel" = auto ]; then
    parallel=$((jobs >= 8 ? 1 : 0))
fi
logs=$root/build/test-logs
rm -rf "$logs"
mkdir -p "$logs"

build() {
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1" -j "$jobs"
}

# The parts run as conditions (errexit is off there): every step says when it fails.
native_part() {
    local preset
    for preset in native native-asan native-tsan; do
        echo "== $preset"
        build "$preset" || return 1
        ctest --preset "$preset" -j "$jobs" || return 1
    done
}

# A mark for the other parts: DONE or FAILED.
mark() { echo "$2" >"$logs/$1.mark"; }

wait_for_mark() {
    while [ ! -f "$logs/$1.mark" ]; do sleep 1; done
    [ "$(cat "$logs/$1.mark")" = DONE ]
}

windows_part() {
    local preset=$1 prefix=$root/build/$1/wineprefix maker
    echo "== $preset (Wine)"
    (qx_wine_prefix "$prefix") >"$logs/$preset-prefix.log" 2>&1 &
    maker=$!
    if ! build "$preset"; then
        mark "$preset-build" FAILED
        wait "$maker" || true
        return 1
    fi
    mark "$preset-build" DONE
    wait "$maker" || {
        cat "$logs/$preset-prefix.log"
        echo "== $preset: making the Wine prefix failed"
        return 1
    }
    cat "$logs/$preset-prefix.log"
    qx_wine_prefix "$prefix" || return 1
    if [ "$preset" = x64 ] && ! wait_for_mark x86-build; then
        echo "== x64: the x86 build failed, and the installer tests need it"
        return 1
    fi
    qx_wine_start
    local rc=0
    ctest --preset "$preset" -j "$jobs" || rc=1
    qx_wine_stop
    return $rc
}

# part NAME COMMAND...: runs the part, its output in its log, and says how it ended.
part() {
    local name=$1 start=$SECONDS
    shift
    if "$@"; then
        echo "== $name: passed in $((SECONDS - start)) s"
    else
        echo "== $name: FAILED after $((SECONDS - start)) s"
        return 1
    fi
}

failed=0
if [ "$parallel" = 1 ]; then
    declare -A names
    for name in native x86 x64; do
        case $name in
            native) (part native native_part) >"$logs/native.log" 2>&1 & ;;
            *) (part "$name" windows_part "$name") >"$logs/$name.log" 2>&1 & ;;
        esac
        names[$!]=$name
    done
    echo "== native, x86 and x64 side by side (logs in build/test-logs)"
    while [ ${#names[@]} -gt 0 ]; do
        rc=0
        wait -n -p pid "${!names[@]}" || rc=$?
        cat "$logs/${names[$pid]}.log"
        [ "$rc" = 0 ] || failed=1
        unset "names[$pid]"
    done
else
    part native native_part || failed=1
    part x86 windows_part x86 || failed=1
    part x64 windows_part x64 || failed=1
fi
if [ "$failed" = 1 ]; then
    echo "some tests failed"
    exit 1
fi

if [ -x scripts/bench.sh ]; then
    echo "== benchmark smoke run"
    ./scripts/bench.sh --smoke
fi
echo "all tests passed"
