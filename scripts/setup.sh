#!/usr/bin/env bash
# Installs what the build, the tests and the demo need on a Debian 12 machine.
# Idempotent and non-interactive: packages already present are skipped.
set -euo pipefail

export DEBIAN_FRONTEND=noninteractive

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

packages=(
    cmake ninja-build g++ googletest libbenchmark-dev zlib1g-dev
    g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix mingw-w64-tools
    wine wine32:i386 wine64 libwine-dev fonts-wine
    xvfb xauth imagemagick x11-apps xdotool
    gstreamer1.0-plugins-base gstreamer1.0-plugins-good
    gstreamer1.0-plugins-base:i386 gstreamer1.0-plugins-good:i386
    gstreamer1.0-libav gstreamer1.0-libav:i386
    ffmpeg python3 nsis clang-format-14 stress-ng
)

missing=()
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    missing=("${packages[@]}")
else
    for p in "${packages[@]}"; do
        name=${p%%:*}
        arch=${p#*:}
        [ "$arch" = "$p" ] && arch=""
        if [ -n "$arch" ]; then q="$name:$arch"; else q="$name"; fi
        st=$(dpkg-query -W -f='${Status}' "$q" 2>/dev/null || true)
        case "$st" in
            *"install ok installed"*) ;;
            *) missing+=("$p") ;;
        esac
    done
fi

if [ ${#missing[@]} -eq 0 ]; then
    echo "setup: everything is installed"
    exit 0
fi

echo "setup: installing ${missing[*]}"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
echo "setup: done"
