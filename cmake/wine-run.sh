#!/usr/bin/env bash
# CTest's cross-compiling emulator: runs a Windows program under Wine in the
# build tree's own prefix. Usage: wine-run.sh PREFIX program.exe [args...]
# scripts/wine-env.sh creates the prefix and keeps one wineserver alive for a
# test run; without it this still works, only slower.
#
# QX_OWN_WINEPREFIX=DIR runs the program in a prefix of its own instead: DIR,
# made afresh as a copy of PREFIX, with a server of its own that ends with the
# program. Programs that write the registry run so, side by side.
#
# A program that the Wine runtime failed to start (its loader's or its
# server's own failure, or the prefix's server gone during the run) ends with
# exit code 125 and a line that says so, its output kept above it: that is
# not the program's failure.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
prefix=$1
shift
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml,winealsa.drv=}"
# Tests run headless (the prefix falls back to the null driver without a display).
unset DISPLAY

# shellcheck source=../scripts/wine-env.sh
source "$here/../scripts/wine-env.sh"
own=${QX_OWN_WINEPREFIX:-}
unset QX_OWN_WINEPREFIX
server=""
if [ -n "$own" ]; then
    qx_wine_clone "$prefix" "$own" || exit 125
    export WINEPREFIX="$own"
    qx_wine_serve
    server=$(qx_wine_server_pid)
else
    export WINEPREFIX="$prefix"
fi

errors=$(mktemp)
trap 'rm -f "$errors"; [ -z "$own" ] || wineserver -k 2>/dev/null || true' EXIT
# Standard error goes on as it comes, and into a file for a look afterwards.
{ wine "$@" 2>&1 1>&3 3>&- | tee "$errors" >&2; } 3>&1
rc=${PIPESTATUS[0]}

program=$(basename "$1")
if [ -n "$own" ] && ! qx_wine_server_alive "$server"; then
    echo "wine-run: the Wine runtime failed: the server of $own ended while $program ran" \
        "(exit code $rc); not a failure of $program" >&2
    exit 125
fi
if failure=$(qx_wine_start_failure "$errors"); then
    echo "wine-run: the Wine runtime failed to start $program (exit code $rc): $failure;" \
        "not a failure of $program" >&2
    exit 125
fi
exit "$rc"
