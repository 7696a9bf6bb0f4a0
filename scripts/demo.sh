#!/usr/bin/env bash
# The main job on a fresh machine: sets it up, builds the 32-bit tool and
# module, and runs the built-in noisy clip through the filter (a sliding
# window of 6 frames, averaged). Writes out/demo.avi and a before/after pair
# of PNG snapshots, and prints the PSNR gain.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh
echo "demo: building the x86 preset (qxvadd-run and QXVAdd.dll)"
cmake --preset x86 >/dev/null
cmake --build --preset x86 --target qxvadd-run QXVAdd
source scripts/wine-env.sh
qx_wine_prefix "$PWD/build/x86/wineprefix"

mkdir -p out
summary=$(./qxvadd --defaults --sliding --frames 6 --average \
    --size 320x240 --length 100 --noise 20 --seed 1 \
    --output out/demo.avi --force \
    --png out/demo-after.png --png-input out/demo-before.png --png-frames 50)
echo "$summary"
echo
echo "demo: wrote out/demo.avi (100 frames, 25 frames/s), out/demo-before.png (noisy input frame 50)"
echo "      and out/demo-after.png (the same frame after the filter)"
gain=$(sed -n 's/.*gain \([-+0-9.]* dB\).*/\1/p' <<<"$summary")
echo "demo: PSNR gain against the clean scene: ${gain:-unknown}"
