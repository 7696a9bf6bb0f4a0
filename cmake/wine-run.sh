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
# server's own failure, with no output of the program's own, or the prefix's
# server gone during the run) ends with exit code 125 and a line that says
# so, its output kept above it: that is not the program's failure. Nothing is
# retried. A stopped server takes a moment to end: it is watched for
# QX_WINE_SERVER_WATCH seconds (1) after the program.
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
if [ -n "$own" ]; then
    qx_wine_clone "$prefix" "$own" || exit 125
    export WINEPREFIX="$own"
    qx_wine_serve
else
    export WINEPREFIX="$prefix"
fi
# The server that runs now (the test run's or our own) must outlive the program.
server=$(qx_wine_server_pid) || server=""

output=$(mktemp -d)
trap 'rm -rf "$output"; [ -z "$own" ] || wineserver -k 2>/dev/null || true' EXIT
# The output goes on as it comes, and into files for a look afterwards.
{ { "$(qx_wine_loader "$1")" "$@" 2>&1 1>&3 3>&- | tee "$output/err" >&2; } 3>&1 | tee "$output/out"; }
rc=${PIPESTATUS[0]}

program=$(basename "$1")
# A program whose server was stopped under it ends as if it passed (exit code 0).
if [ -n "$server" ] && ! qx_wine_server_alive "$server" "${QX_WINE_SERVER_WATCH:-1}"; then
    echo "wine-run: the Wine runtime failed: the server of $WINEPREFIX ended while $program ran" \
        "(exit code $rc); not a failure of $program" >&2
    exit 125
fi
if failure=$(qx_wine_start_failure "$output/err" "$output/out"); then
    if qx_wine_own_output "$output/out" "$output/err"; then
        echo "wine-run: note: $program ran, and the Wine runtime failed around it: $failure" >&2
    else
        echo "wine-run: the Wine runtime failed to start $program (exit code $rc): $failure;" \
            "not a failure of $program" >&2
        exit 125
    fi
fi
exit "$rc"
