#!/usr/bin/env bash
# The setup program as a Windows user meets it, in a fresh 64-bit Wine prefix
# made for this run (about 12 s) and removed after it:
#   silent install; the filter listed and created by the device enumerator in
#   both categories from a 64-bit and a 32-bit process; the installed tools
#   through the registered filter; the Start-menu links and what they point
#   at; reinstalling over it; silent uninstall that keeps the settings and
#   leaves nothing else; a setup whose registration fails; /PATH, which puts
#   the tool's folder on the user's PATH once, kept on reinstalling; silent
#   uninstall that removes the settings and that PATH entry alone.
#
# usage: install_tests.sh SOURCE_DIR WORK_DIR SETUP.exe FAILING_SETUP.exe VERSION ENUM64.exe ENUM32.exe
#                         READ_SHORTCUT.exe
# QX_KEEP_PREFIX=1 keeps the prefix for a look afterwards.
set -uo pipefail

src=$1 work=$2 setup=$3 failing_setup=$4 version=$5 enum64=$6 enum32=$7 read_shortcut=$8

for f in "$setup" "$failing_setup" "$enum64" "$enum32" "$read_shortcut"; do
    if [ ! -f "$f" ]; then
        echo "FAIL: $f is missing (the 32-bit program comes from the x86 build: build the x86 preset first)"
        exit 1
    fi
done

rm -rf "$work"
mkdir -p "$work"
# shellcheck source=../../scripts/wine-env.sh
source "$src/scripts/wine-env.sh"
prefix="$work/prefix"
qx_wine_prefix "$prefix"
qx_wine_start
echo "prefix ready after ${SECONDS} s"
cleanup() {
    qx_wine_stop
    [ "${QX_KEEP_PREFIX:-0}" = 1 ] || rm -rf "$prefix"
}
trap cleanup EXIT

failures=0
step() { echo "== $* (at ${SECONDS} s)"; }
pass() { echo "ok:   $*"; }
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Every Windows program gets a watchdog: a hang fails in seconds, not at CTest's limit.
win() { timeout 120 wine "$@" </dev/null; }

FILTER='{E2B7DB1F-38C5-11D5-91F6-00104BDB8FF9}'
CLASSES=("$FILTER" '{E2B7DB21-38C5-11D5-91F6-00104BDB8FF9}' '{E2B7DB44-38C5-11D5-91F6-00104BDB8FF9}')
CATEGORY='{E526D606-22E7-494C-B81E-AC0A94BFE603}'
DSHOW_CATEGORY='{083863F1-70DE-11D0-BD40-00A0C911CE86}'
CATEGORY_LIST='{DA4E3DA0-D07D-11D0-BD50-00A0C911CE86}'
UNINSTALL='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\QXVAdd'
SETTINGS='HKLM\SOFTWARE\Quorvane Imaging, Inc.\DShow\Filters\Add'
dir64="$prefix/drive_c/Program Files/QXVAdd"
dir32="$prefix/drive_c/Program Files (x86)/QXVAdd"
files64=(QXVAdd.dll qxvadd-run.exe uninstall.exe README.txt INSTALL.txt qxvadd-prompt.cmd)
files32=(QXVAdd.dll qxvadd-run.exe)

startmenu="$prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/QUOR Video Add Filter"
USER_ENVIRONMENT='HKCU\Environment'
user_defaults="$prefix/drive_c/users/$(id -un)/AppData/Roaming/QXVAdd/defaults.ini"
# The user's PATH before the setup: an entry to expand, which must stay unexpanded.
ORIGINAL_PATH='C:\Before;%SystemRoot%\Extra'

# reg_value VIEW KEY NAME: the value's data, empty when there is none.
reg_value() {
    local which=(/v "$3")
    [ "$3" = '(Default)' ] && which=(/ve)
    win reg query "$2" "${which[@]}" "/reg:$1" 2>/dev/null | tr -d '\r' |
        awk -v name="$3" '$1 == name { sub(/^[ ]*[^ ]+[ ]+[^ ]+[ ]+/, ""); print }'
}
has_key() { win reg query "$2" "/reg:$1" >/dev/null 2>&1; }

expect_value() { # VIEW KEY NAME EXPECTED
    local got
    got=$(reg_value "$1" "$2" "$3")
    if [ "$got" = "$4" ]; then pass "$2 $3 = $4 ($1-bit view)"; else fail "$2 $3 = '$got', expected '$4' ($1-bit view)"; fi
}
expect_key() { if has_key "$1" "$2"; then pass "$2 exists ($1-bit view)"; else fail "$2 is missing ($1-bit view)"; fi; }
expect_no_key() { if has_key "$1" "$2"; then fail "$2 is left ($1-bit view)"; else pass "no $2 ($1-bit view)"; fi; }

# reg_type VIEW KEY NAME: the value's type (REG_SZ, ...), empty when there is none.
reg_type() {
    win reg query "$2" /v "$3" "/reg:$1" 2>/dev/null | tr -d '\r' | awk -v name="$3" '$1 == name { print $2 }'
}

# Each link and what it must point at: target, arguments, working folder.
expect_links() {
    local p64='C:\Program Files\QXVAdd' p32='C:\Program Files (x86)\QXVAdd' name want got
    local -A links=(
        ['Filter settings (64-bit programs)']="$p64\qxvadd-run.exe	--edit-defaults	$p64"
        ['Filter settings (32-bit programs)']="$p32\qxvadd-run.exe	--edit-defaults	$p32"
        ['qxvadd-run command prompt']="C:\windows\system32\cmd.exe	/k \"$p64\qxvadd-prompt.cmd\"	$p64"
        ['README']="$p64\README.txt		$p64"
        ['Install notes and ffmpeg']="$p64\INSTALL.txt		$p64"
    )
    for name in "${!links[@]}"; do
        want=${links[$name]}
        got=$(win "$read_shortcut" "C:\ProgramData\Microsoft\Windows\Start Menu\Programs\QUOR Video Add Filter\\$name.lnk" 2>&1 |
            tr -d '\r')
        # Paths compare without regard to case, as Windows does.
        if [ "${got,,}" = "${want,,}" ]; then pass "link \"$name\" -> $got"; else fail "link \"$name\": '$got', expected '$want'"; fi
    done
    local count
    count=$(find "$startmenu" -maxdepth 1 -name '*.lnk' | wc -l)
    [ "$count" -eq ${#links[@]} ] || fail "$count links in the Start menu, expected ${#links[@]}: $(ls "$startmenu")"
}

expect_user_path() { # EXPECTED
    local got type
    got=$(reg_value 64 "$USER_ENVIRONMENT" Path)
    type=$(reg_type 64 "$USER_ENVIRONMENT" Path)
    if [ "$got" = "$1" ] && [ "$type" = REG_EXPAND_SZ ]; then
        pass "the user's PATH is $1"
    else
        fail "the user's PATH is '$got' ($type), expected '$1' (REG_EXPAND_SZ)"
    fi
}

# Whether a program started afresh finds the tool by the user's PATH.
expect_tool_on_path() { # yes|no
    local out found=no
    out=$(cd "$work" && win cmd /c qxvadd-run --help 2>&1 | tr -d '\r')
    printf '%s\n' "$out" | grep -q '^usage: qxvadd-run' && found=yes
    if [ $found = "$1" ]; then
        pass "qxvadd-run found by the PATH: $found"
    else
        fail "qxvadd-run found by the PATH: $found, expected $1: $(printf '%s\n' "$out" | head -n 3)"
    fi
}

# The Start menu's prompt runs its script in the prompt's own cmd: then the tool can be typed.
expect_prompt_works() {
    local out
    if out=$(cd "$work" && win cmd /c 'C:\Program Files\QXVAdd\qxvadd-prompt.cmd' '&' qxvadd-run --help 2>&1 |
        tr -d '\r') && printf '%s\n' "$out" | grep -q '^usage: qxvadd-run'; then
        pass "the prompt's script puts qxvadd-run on its PATH"
    else
        fail "the prompt's script: $(printf '%s\n' "$out" | head -n 3)"
    fi
}

expect_installed() {
    local f
    for f in "${files64[@]}"; do [ -f "$dir64/$f" ] || fail "missing: Program Files\\QXVAdd\\$f"; done
    for f in "${files32[@]}"; do [ -f "$dir32/$f" ] || fail "missing: Program Files (x86)\\QXVAdd\\$f"; done
    expect_value 64 "HKCR\\CLSID\\$FILTER\\InprocServer32" '(Default)' 'C:\Program Files\QXVAdd\QXVAdd.dll'
    expect_value 32 "HKCR\\CLSID\\$FILTER\\InprocServer32" '(Default)' 'C:\Program Files (x86)\QXVAdd\QXVAdd.dll'
    expect_value 64 "$SETTINGS" Version Release
    expect_value 32 "$SETTINGS" Version Release
    expect_value 64 "$UNINSTALL" DisplayName 'QUOR Video Add Filter'
    expect_value 64 "$UNINSTALL" DisplayVersion "$version"
    expect_value 64 "$UNINSTALL" Publisher 'Quorvane Imaging, Inc.'
    expect_value 64 "$UNINSTALL" UninstallString '"C:\Program Files\QXVAdd\uninstall.exe"'
    expect_no_key 32 "$UNINSTALL"
    expect_links
}

expect_nothing_installed() {
    local view class
    [ -e "$dir64" ] && fail "left: Program Files\\QXVAdd ($(ls "$dir64" | tr '\n' ' '))"
    [ -e "$dir32" ] && fail "left: Program Files (x86)\\QXVAdd ($(ls "$dir32" | tr '\n' ' '))"
    for view in 64 32; do
        for class in "${CLASSES[@]}"; do expect_no_key "$view" "HKCR\\CLSID\\$class"; done
        expect_no_key "$view" "HKCR\\CLSID\\$DSHOW_CATEGORY\\Instance\\$FILTER"
        expect_no_key "$view" "HKCR\\CLSID\\$CATEGORY"
        expect_no_key "$view" "HKCR\\CLSID\\$CATEGORY_LIST\\Instance\\$CATEGORY"
        [ -z "$(reg_value "$view" "$SETTINGS" Version)" ] || fail "the Version value is left ($view-bit view)"
    done
    expect_no_key 64 "$UNINSTALL"
    [ -e "$startmenu" ] && fail "left: the Start menu's folder ($(ls "$startmenu" | tr '\n' ' '))"
}

# The device enumerator, from a process of each word size: our filter in both
# categories, created through its moniker.
expect_listed() { # yes|no
    local exe bits out category
    for exe in "$enum64" "$enum32"; do
        bits=64
        [ "$exe" = "$enum32" ] && bits=32
        if ! out=$(win "$exe" 2>&1 | tr -d '\r'); then
            fail "the $bits-bit enumeration failed: $out"
            continue
        fi
        for category in 'DirectShow Filters' 'QXSP Video Processors'; do
            if printf '%s\n' "$out" | grep -qF "$category	$FILTER	QUOR Video Add Filter	created"; then
                [ "$1" = yes ] && pass "$bits-bit process: listed and created in \"$category\"" ||
                    fail "$bits-bit process: still listed in \"$category\""
            elif printf '%s\n' "$out" | grep -qF "$FILTER"; then
                fail "$bits-bit process: listed in \"$category\" but not as expected: $(printf '%s\n' "$out" | grep -F "$FILTER")"
            else
                [ "$1" = no ] && pass "$bits-bit process: not listed in \"$category\"" ||
                    fail "$bits-bit process: not listed in \"$category\""
            fi
        done
    done
}

# The installed tools run the built-in clip through the registered filter,
# found by its class (no --module, and nothing in the working folder).
expect_tools_work() {
    local tool out
    for tool in 'C:\Program Files\QXVAdd\qxvadd-run.exe' 'C:\Program Files (x86)\QXVAdd\qxvadd-run.exe'; do
        if out=$(cd "$work" && win "$tool" --null --frames 4 --average 2>&1 | tr -d '\r') &&
            printf '%s\n' "$out" | grep -q '(registered class)' &&
            printf '%s\n' "$out" | grep -q 'frames in 100, frames out 25'; then
            pass "$tool: the built-in clip through the registered filter"
        else
            fail "$tool: $out"
        fi
    done
}

# The uninstaller runs as a copy of itself and returns at once; the entry in
# Programs and Features is the last thing it removes.
uninstall() {
    local rc deadline
    win 'C:\Program Files\QXVAdd\uninstall.exe' /S "$@"
    rc=$?
    [ $rc -eq 0 ] || fail "uninstall.exe /S $*: exit code $rc"
    deadline=$((SECONDS + 60))
    while has_key 64 "$UNINSTALL" && [ $SECONDS -lt $deadline ]; do sleep 0.5; done
    has_key 64 "$UNINSTALL" && fail "the uninstaller did not finish within 60 s"
    # Then the copy ends, which deletes itself.
    while uninstaller_running && [ $SECONDS -lt $deadline ]; do sleep 0.2; done
    uninstaller_running && fail "the uninstaller's copy still runs after 60 s"
}

# The uninstaller's temporary copy (NSIS names it Au_.exe or Un_A.exe) still
# runs in this prefix.
uninstaller_running() {
    local pid
    for pid in $(pgrep -f 'Au_\.exe|Un_[A-Z]\.exe'); do
        tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$prefix" && return 0
    done
    return 1
}

install() { # SETUP EXPECTED_EXIT_CODE [OPTIONS...]
    local rc setup=$1 expected=$2
    shift 2
    win "$setup" /S "$@"
    rc=$?
    if [ $rc -eq "$expected" ]; then pass "$(basename "$setup") /S $*: exit code $rc"; else fail "$(basename "$setup") /S $*: exit code $rc, expected $expected"; fi
}

win reg add "$USER_ENVIRONMENT" /v Path /t REG_EXPAND_SZ /d "$ORIGINAL_PATH" /f >/dev/null

step "silent install"
install "$setup" 0
expect_installed
expect_listed yes
expect_tools_work
expect_user_path "$ORIGINAL_PATH"
expect_tool_on_path no
expect_prompt_works

step "reinstall over the installed version"
win reg add "$SETTINGS" /v Frames /t REG_DWORD /d 7 /f /reg:64 >/dev/null
win reg add "$SETTINGS" /v Frames /t REG_DWORD /d 6 /f /reg:32 >/dev/null
install "$setup" 0
expect_installed
expect_listed yes
expect_tools_work
expect_value 64 "$SETTINGS" Frames 0x7
expect_value 32 "$SETTINGS" Frames 0x6

step "silent uninstall keeps the settings"
mkdir -p "$(dirname "$user_defaults")"
printf '[QUOR Video Add Filter]\r\nFrames=3\r\n' >"$user_defaults"
uninstall
expect_nothing_installed
expect_listed no
expect_value 64 "$SETTINGS" Frames 0x7
expect_value 32 "$SETTINGS" Frames 0x6
[ -f "$user_defaults" ] && pass "the user's own defaults kept" || fail "the user's own defaults are gone"

step "a registration that fails stops the setup and undoes it"
install "$failing_setup" 2
expect_nothing_installed

step "silent install with /PATH: the tool's folder on the user's PATH, once"
install "$setup" 0 /PATH
expect_installed
expect_user_path "$ORIGINAL_PATH;C:\Program Files\QXVAdd"
expect_tool_on_path yes
install "$setup" 0
expect_user_path "$ORIGINAL_PATH;C:\Program Files\QXVAdd"

step "silent uninstall with /REMOVESETTINGS takes out the PATH entry alone"
uninstall /REMOVESETTINGS
expect_nothing_installed
expect_user_path "$ORIGINAL_PATH"
expect_tool_on_path no
for view in 64 32; do expect_no_key "$view" 'HKLM\SOFTWARE\Quorvane Imaging, Inc.'; done
[ -e "$(dirname "$user_defaults")" ] && fail "the user's own defaults are left" || pass "the user's own defaults removed"

step "/PATH without a PATH of the user's: the value made, and removed again"
win reg delete "$USER_ENVIRONMENT" /v Path /f >/dev/null
install "$setup" 0 /PATH
expect_user_path 'C:\Program Files\QXVAdd'
uninstall
if [ -z "$(reg_type 64 "$USER_ENVIRONMENT" Path)" ]; then pass "no PATH of the user's left"; else fail "a PATH of the user's is left: '$(reg_value 64 "$USER_ENVIRONMENT" Path)'"; fi

step "/PATH with the folder on the user's PATH already: left as the user had it"
own_path="c:\program files\qxvadd\;$ORIGINAL_PATH"
win reg add "$USER_ENVIRONMENT" /v Path /t REG_EXPAND_SZ /d "$own_path" /f >/dev/null
install "$setup" 0 /PATH
expect_user_path "$own_path"
uninstall
expect_user_path "$own_path"

step "/PATH with a PATH longer than the setup program can edit: left as it is"
long_path="$ORIGINAL_PATH$(printf ';C:\\Tools\\Folder%03d' $(seq 1 90))"
win reg add "$USER_ENVIRONMENT" /v Path /t REG_EXPAND_SZ /d "$long_path" /f >/dev/null
install "$setup" 0 /PATH
expect_user_path "$long_path"
uninstall
expect_user_path "$long_path"

if [ $failures -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all installer checks passed (${SECONDS} s)"
