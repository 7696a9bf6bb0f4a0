# Wine prefix and server handling for a build tree; sourced by the other scripts.
#
#   qx_wine_prefix DIR   creates the win64 prefix DIR once and exports
#                        WINEPREFIX/WINEDEBUG; windows use the X11 driver when
#                        there is a display, else the null driver (headless)
#   qx_wine_prefix_xvfb DIR  creates the win64 prefix DIR once for windows on
#                        an X server without a window manager (Xvfb, 1024x768):
#                        the X11 driver, one Wine desktop that fills the screen,
#                        the fonts dialogs expect; exports WINEPREFIX/WINEDEBUG
#   qx_wine_clone TEMPLATE DIR  makes DIR a fresh copy of the prefix TEMPLATE
#                        (hard links, real copies of the files Wine rewrites)
#   qx_wine_serve        one persistent wineserver for WINEPREFIX, its
#                        services started outside any caller's pipes
#   qx_wine_keep SECONDS the same for programs run by hand, unless a server
#                        runs already: it ends SECONDS after the last program
#   qx_wine_start        qx_wine_serve for the run, stopped on exit
#   qx_wine_stop         stops that server
#   qx_wine_server_pid   the process id of WINEPREFIX's server, if one runs
#   qx_wine_server_alive PID [SECONDS]  whether that server still runs (and
#                        does not end within SECONDS)
#   qx_wine_start_failure FILE...  prints the first line of the files (a
#                        program's output) in which the Wine runtime says it
#                        could not start the program; fails if there is none
#   qx_wine_own_output FILE...  whether the files hold other lines than those

qx_wine_prefix() {
    export WINEPREFIX="$1"
    export WINEDEBUG="${WINEDEBUG:--all}"
    export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml,winealsa.drv=}"
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "wine: creating prefix $WINEPREFIX"
        mkdir -p "$(dirname "$WINEPREFIX")"
        WINEARCH=win64 wine wineboot -i </dev/null >/dev/null 2>&1 || true
        wineserver -w
    fi
    local stamp="$WINEPREFIX/.qx-configured-4"
    if [ ! -f "$stamp" ]; then
        # Windows need a driver: X11 where there is a display (the property
        # pages from the tool), else the null driver, which works without one.
        wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d x11,null /f </dev/null >/dev/null 2>&1
        # A crashing test ends at once: its "debugger" exits straight away
        # instead of waiting for someone to attach.
        for view in 32 64; do
            wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger \
                /d 'cmd.exe /c exit 1' /f /reg:$view </dev/null >/dev/null 2>&1 || true
        done
        wineserver -w
        touch "$stamp"
    fi
}

# The fonts dialogs expect and a crash handler that ends a crashing program
# at once; for the prefixes that show windows.
qx_wine_dialog_setup() {
    # This Wine finds the fonts of its own font package only in the
    # prefix; without them every dialog font falls back to a wide one.
    cp -n /usr/share/wine/fonts/*.ttf /usr/share/wine/fonts/*.fon "$WINEPREFIX/drive_c/windows/Fonts/" \
        2>/dev/null || echo "wine: no Wine fonts found (package fonts-wine); dialog texts will be wider" >&2
    # Windows draws "MS Shell Dlg" with (Microsoft) Sans Serif, Wine with
    # Tahoma, which is wider: dialogs look as they do on Windows.
    wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' \
        /v 'MS Shell Dlg' /d 'MS Sans Serif' /f </dev/null >/dev/null 2>&1
    for view in 32 64; do
        wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger \
            /d 'cmd.exe /c exit 1' /f /reg:$view </dev/null >/dev/null 2>&1 || true
    done
}

qx_wine_prefix_xvfb() {
    export WINEPREFIX="$1"
    export WINEDEBUG="${WINEDEBUG:--all}"
    export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml,winealsa.drv=}"
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "wine: creating prefix $WINEPREFIX" >&2
        mkdir -p "$(dirname "$WINEPREFIX")"
        WINEARCH=win64 wine wineboot -i </dev/null >/dev/null 2>&1 || true
        wineserver -w
    fi
    local stamp="$WINEPREFIX/.qx-xvfb-2"
    if [ ! -f "$stamp" ]; then
        qx_wine_dialog_setup
        # No window manager: every program's windows go on one Wine desktop
        # that fills the screen, where Wine manages them itself (frames,
        # captions, activation by click, keyboard focus), and closing a
        # window does not wait for a manager to confirm it.
        wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1
        wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f </dev/null >/dev/null 2>&1
        wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f </dev/null >/dev/null 2>&1
        wineserver -w
        touch "$stamp"
    fi
}

# A copy costs about 0.1 s where creating a prefix costs 10-20 s. Wine
# rewrites a registry file in place when it has several links, so the
# registry and the INI files Windows keeps are real copies; everything else
# is only read. The copy gets a server of its own: its inode differs.
qx_wine_clone() {
    local template=$1 dir=$2 f
    if [ ! -f "$template/system.reg" ]; then
        echo "wine: no prefix to copy in $template" >&2
        return 1
    fi
    if [ -f "$dir/system.reg" ]; then
        # A server left in the old copy (a run cut short) would outlive it.
        WINEPREFIX=$dir wineserver -k 2>/dev/null || true
    fi
    rm -rf "$dir"
    mkdir -p "$(dirname "$dir")"
    cp -al "$template" "$dir"
    for f in system.reg user.reg userdef.reg drive_c/windows/win.ini drive_c/windows/system.ini; do
        if [ -f "$template/$f" ]; then
            cp --remove-destination "$template/$f" "$dir/$f"
        fi
    done
}

qx_wine_serve() {
    wineserver -k 2>/dev/null || true
    wineserver -p </dev/null >/dev/null 2>&1
    qx_wine_boot
    # The desktop process (explorer.exe /desktop) ends a few seconds after
    # the last program that used it, and the next program with a window
    # starts it again with that program's output: CTest would then wait for
    # that test until no test in the prefix has used a window for a while.
    # A program that never ends holds the desktop until the server stops.
    qx_wine_hold_desktop
}

# Starts services.exe and explorer.exe now, so that they do not inherit a
# caller's output pipe and hold the caller up until they end.
qx_wine_boot() {
    "$(qx_wine_loader_64)" cmd /c exit </dev/null >/dev/null 2>&1 || true
}

qx_wine_loader_64() {
    if [ -x /usr/lib/wine/wine64 ]; then echo /usr/lib/wine/wine64; else echo wine; fi
}

# A server kept for a while spares each later run the boot of the services
# (0.1-0.7 s). A server that runs already makes `wineserver -p` fail: nothing
# to start. Two runs that start one at once both wait for the same boot.
# The desktop process (which windows need, COM's too) is left to the first
# program that needs it, as it ends a few seconds after its last program: one
# started here beside the services never ended, nor did the server then.
qx_wine_keep() {
    wineserver -p"$1" </dev/null >/dev/null 2>&1 || return 0
    qx_wine_boot
}

qx_wine_start() {
    qx_wine_serve
    trap qx_wine_stop EXIT
}

# The loader for a Windows program: Wine's 64-bit loader for a 64-bit one.
# Through "wine" a 64-bit program is started by a 32-bit start.exe, and on a
# loaded machine that start fails now and then ("Application could not be
# started ... ShellExecuteEx failed: Internal error" on stdout, exit code 1).
qx_wine_loader() {
    local offset machine
    offset=$(od -An -tu4 -j60 -N4 "$1" 2>/dev/null | tr -d ' ')
    machine=$([ -n "$offset" ] && od -An -tx2 -j$((offset + 4)) -N2 "$1" 2>/dev/null | tr -d ' ')
    if [ "$machine" = 8664 ] && [ -x /usr/lib/wine/wine64 ]; then
        echo /usr/lib/wine/wine64
    else
        echo wine
    fi
}

# Keeps the prefix's desktop up, its output on /dev/null; ends with the server.
qx_wine_hold_desktop() {
    wine cmd /c "ping -n 999999 127.0.0.1 >nul" </dev/null >/dev/null 2>&1 &
}

qx_wine_stop() {
    [ -n "${WINEPREFIX:-}" ] && wineserver -k 2>/dev/null || true
}

# The server of a prefix works in a folder named after the prefix folder's
# device and inode (server-DEV-INODE), and in the prefix folder itself while
# it saves the registry: a server left from an earlier folder of the same name
# is not this one's.
qx_wine_server_pid() {
    local environ pid exe folder here real cwd started best="" best_started=""
    here=$(stat -c '%d %i' "$WINEPREFIX" 2>/dev/null) || return 1
    real=$(realpath "$WINEPREFIX")
    # shellcheck disable=SC2086 # two numbers
    folder=$(printf 'server-%x-%x' $here)
    for environ in $(grep -lzxF "WINEPREFIX=$WINEPREFIX" /proc/[0-9]*/environ 2>/dev/null); do
        pid=${environ#/proc/}
        pid=${pid%/environ}
        exe=$(readlink "/proc/$pid/exe" 2>/dev/null) || continue
        case "$exe" in
            */wineserver*)
                # Its folder read once: the server moves to the prefix folder and
                # back while it saves the registry.
                cwd=$(readlink "/proc/$pid/cwd" 2>/dev/null) || continue
                if [ "$(basename "$cwd")" = "$folder" ] || [ "$cwd" = "$real" ]; then
                    # A `wineserver -k`, `-w` or `-p` run against the prefix works
                    # in the same folder for a moment: the server is the oldest.
                    started=$(sed 's/^.*) //' "/proc/$pid/stat" 2>/dev/null | cut -d' ' -f20) || continue
                    if [ -z "$best" ] || [ "$started" -lt "$best_started" ]; then
                        best=$pid
                        best_started=$started
                    fi
                fi
                ;;
        esac
    done
    [ -n "$best" ] && echo "$best"
}

# A server that was stopped ends its programs first, then saves the registry
# (measured: up to half a second under load): SECONDS to watch it for that.
qx_wine_server_alive() {
    local pid=$1 until=$((${2:-0} * 20)) i=0
    while :; do
        [ -n "$pid" ] && [ "$(qx_wine_server_pid)" = "$pid" ] || return 1
        [ "$i" -ge "$until" ] && return 0
        i=$((i + 1))
        sleep 0.05
    done
}

qx_wine_start_failure() {
    cat "$@" | tr -d '\r' | grep -m1 -Ef <(qx_wine_start_failure_patterns)
}

# qx_wine_own_output OUT ERR: whether the program printed anything beside the runtime's lines.
qx_wine_own_output() {
    cat "$@" | tr -d '\r' | grep -v '^[[:space:]]*$' | grep -qvEf <(qx_wine_start_failure_patterns)
}

qx_wine_start_failure_patterns() {
    grep -v '^#' "$(dirname "${BASH_SOURCE[0]}")/../cmake/wine-start-failures.txt"
}
