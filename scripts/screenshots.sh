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
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "wine: creating prefix $WINEPREFIX"
        WINEARCH=win64 wine wineboot -i </dev/null >/dev/null 2>&1 || true
        wineserver -w
        # This Wine finds the fonts of its own font package only in the
        # prefix; without them every dialog font falls back to a wide one.
        cp -n /usr/share/wine/fonts/*.ttf /usr/share/wine/fonts/*.fon "$WINEPREFIX/drive_c/windows/Fonts/" \
            2>/dev/null || echo "wine: no Wine fonts found (package fonts-wine); dialog texts will be wider"
        # Windows draws "MS Shell Dlg" with (Microsoft) Sans Serif, Wine with
        # Tahoma, which is wider: the pictures use the face Windows uses.
        wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' \
            /v 'MS Shell Dlg' /d 'MS Sans Serif' /f </dev/null >/dev/null 2>&1
        wineserver -w
    fi
    status=0
    wine "$root/build/$preset/bin/ui_frame_shots.exe" "$(winepath -w "$out")" || status=$?
    # Stop the server while the display still exists.
    wineserver -k 2>/dev/null || true
    exit $status
fi

cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target ui_frame_shots
mkdir -p "$out"
QX_SHOT_PRESET=$preset xvfb-run -a -s "-screen 0 800x600x24" "$0" --in-display

# ImageMagick's convert; a stand-in earlier on the PATH would not read BMP.
convert=/usr/bin/convert
[ -x "$convert" ] || convert=convert
for name in add-settings about; do
    "$convert" "$out/$name.bmp" "$out/$name.png"
    rm -f "$out/$name.bmp"
    echo "$out/$name.png"
done
