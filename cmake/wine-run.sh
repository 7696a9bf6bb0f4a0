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
exec wine "$@"
