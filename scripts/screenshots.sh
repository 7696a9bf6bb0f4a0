#!/usr/bin/env bash
# Pictures of both property pages inside Wine's property frame, and of the
# tool's preview window with the pages open on the running filter, taken
# under Xvfb in a prefix of its own that uses the X11 driver (the test prefix
# uses the null driver). Writes out/screenshots/add-settings.png, about.png
# and preview.png.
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
    bin=$root/build/$preset/bin
    wine "$bin/ui_frame_shots.exe" "$(winepath -w "$out")" || status=$?
    # The preview of the built-in clip, averaging 6 frames in a sliding
    # window, with the pages beside it: both windows in one picture.
    wine "$bin/qxvadd-run.exe" --module "$(winepath -w "$bin/QXVAdd.dll")" --preview --properties \
        --defaults --sliding -n 6 --average --length 150 --quiet >/dev/null 2>&1 &
    tool=$!
    sleep 4
    video=$(wine "$bin/qxvadd_window_probe.exe" window "qxvadd: " | tr -d "\r" || true)
    frame=$(wine "$bin/qxvadd_window_probe.exe" window "Properties for " | tr -d "\r" || true)
    if [ -n "$video" ] && [ -n "$frame" ]; then
        read -r vx vy vw vh <<<"$video"
        read -r fx fy fw fh <<<"$frame"
        x=$((vx < fx ? vx : fx)) y=$((vy < fy ? vy : fy))
        r=$((vx + vw > fx + fw ? vx + vw : fx + fw)) b=$((vy + vh > fy + fh ? vy + vh : fy + fh))
        import -window root -crop "$((r - x))x$((b - y))+$x+$y" +repage "$out/preview.png"
    else
        echo "screenshots: the preview window or its pages did not appear" >&2
        status=1
    fi
    wait "$tool" || status=$?
    # Stop the server while the display still exists.
    wineserver -k 2>/dev/null || true
    exit $status
fi

cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target ui_frame_shots qxvadd-run QXVAdd qxvadd_window_probe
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
echo "$out/preview.png"
