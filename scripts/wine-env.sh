# Wine prefix and server handling for a build tree; sourced by the other scripts.
#
#   qx_wine_prefix DIR   creates the win64 prefix DIR once and exports
#                        WINEPREFIX/WINEDEBUG; windows use the X11 driver when
#                        there is a display, else the null driver (headless)
#   qx_wine_prefix_xvfb DIR  creates the win64 prefix DIR once for windows on
#                        an X server without a window manager (Xvfb, 1024x768):
#                        the X11 driver, one Wine desktop that fills the screen,
#                        the fonts dialogs expect; exports WINEPREFIX/WINEDEBUG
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

qx_wine_start() {
    wineserver -k 2>/dev/null || true
    wineserver -p </dev/null >/dev/null 2>&1
    # Starts services.exe and explorer.exe now, so that they do not inherit a
    # test's output pipe and hold CTest up.
    wine cmd /c exit </dev/null >/dev/null 2>&1 || true
    # The desktop process (explorer.exe /desktop) ends a few seconds after
    # the last program that used it, and the next program with a window
    # starts it again with that program's output: CTest would then wait for
    # that test until no test in the prefix has used a window for a while.
    # A program that never ends holds the desktop until the server stops.
    qx_wine_hold_desktop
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
