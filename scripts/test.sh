#!/usr/bin/env bash
# Sets up the machine, builds every preset and runs every test: native (plain,
# ASan+UBSan, TSan) and the Windows builds under Wine for x86 and x64.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

./scripts/setup.sh
./scripts/check-format.sh
# The tests are headless: the prefix's windows take the null driver.
unset DISPLAY
source scripts/wine-env.sh

jobs=$(nproc)

build() {
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1" -j "$jobs"
}

for preset in native native-asan native-tsan; do
    echo "== $preset"
    build "$preset"
    ctest --preset "$preset" -j "$jobs"
done

for preset in x86 x64; do
    echo "== $preset (Wine)"
    qx_wine_prefix "$root/build/$preset/wineprefix"
    qx_wine_start
    build "$preset"
    ctest --preset "$preset" -j "$jobs"
    qx_wine_stop
done

if [ -x scripts/bench.sh ]; then
    echo "== benchmark smoke run"
    ./scripts/bench.sh --smoke
fi
echo "all tests passed"
