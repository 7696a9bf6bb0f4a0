#!/usr/bin/env bash
# Pictures of both property pages inside Wine's property frame, taken under
# Xvfb in a prefix of its own that uses the X11 driver (the test prefix uses
# the null driver). Writes out/screenshots/add-settings.png and about.png.
#
#   scripts/screenshots.sh [x86|x64]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
preset=${QX_SHOT_PRESET:-${1:-x86}}
out=$root/out/screenshots
export WINEPREFIX=$root/build/$preset/wineprefix-x11
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

# Second stage, run by xvfb-run: everything that needs the display.
if [ "${1:-}" = --in-display ]; then
    # shellcheck source=scripts/wine-env.sh
    source "$root/scripts/wine-env.sh"
    qx_wine_prefix_xvfb "$WINEPREFIX"
    status=0
    wine "$root/build/$preset/bin/ui_frame_shots.exe" "$(winepath -w "$out")" || status=$?
    # Stop the server while the display still exists.
    wineserver -k 2>/dev/null || true
    exit $status
fi

cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target ui_frame_shots
mkdir -p "$out"
QX_SHOT_PRESET=$preset xvfb-run -a -s "-screen 0 1024x768x24" "$0" --in-display

# ImageMagick's convert; a stand-in earlier on the PATH would not read BMP.
convert=/usr/bin/convert
[ -x "$convert" ] || convert=convert
for name in add-settings about; do
    "$convert" "$out/$name.bmp" "$out/$name.png"
    rm -f "$out/$name.bmp"
    echo "$out/$name.png"
done
