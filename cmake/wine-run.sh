#!/bin/sh
# CTest's cross-compiling emulator: runs a Windows program under Wine in the
# build tree's own prefix. Usage: wine-run.sh PREFIX program.exe [args...]
# scripts/wine-env.sh creates the prefix and keeps one wineserver alive for a
# test run; without it this still works, only slower.
prefix=$1
shift
export WINEPREFIX="$prefix"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml,winealsa.drv=}"
# Tests run headless (the prefix falls back to the null driver without a display).
unset DISPLAY
# A 64-bit program goes to the 64-bit loader: through "wine" a 32-bit
# start.exe would start it, and that start fails now and then on a loaded
# machine (exit code 1, "ShellExecuteEx failed: Internal error").
offset=$(od -An -tu4 -j60 -N4 "$1" 2>/dev/null | tr -d ' ')
if [ -n "$offset" ] && [ "$(od -An -tx2 -j$((offset + 4)) -N2 "$1" 2>/dev/null | tr -d ' ')" = 8664 ] &&
    [ -x /usr/lib/wine/wine64 ]; then
    exec /usr/lib/wine/wine64 "$@"
fi
exec wine "$@"
