# Wine prefix and server handling for a build tree; sourced by the other scripts.
#
#   qx_wine_prefix DIR   creates the win64 prefix DIR once and exports
#                        WINEPREFIX/WINEDEBUG; windows use the X11 driver when
#                        there is a display, else the null driver (headless)
#   qx_wine_start        one persistent wineserver for the run, its services
#                        started outside any test's pipes
#   qx_wine_stop         stops that server (also on exit)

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

qx_wine_start() {
    wineserver -k 2>/dev/null || true
    wineserver -p </dev/null >/dev/null 2>&1
    # Starts services.exe and explorer.exe now, so that they do not inherit a
    # test's output pipe and hold CTest up.
    wine cmd /c exit </dev/null >/dev/null 2>&1 || true
    trap qx_wine_stop EXIT
}

qx_wine_stop() {
    [ -n "${WINEPREFIX:-}" ] && wineserver -k 2>/dev/null || true
}
