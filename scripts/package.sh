#!/usr/bin/env bash
# Builds the release artefacts from the committed tree, in build folders of
# their own made afresh:
#   dist/QXVAdd-<version>-setup.exe   the setup program (x64 and x86)
#   dist/QXVAdd-<version>.zip         the same files and a short install text
# The version is project(VERSION) in CMakeLists.txt. Two runs on the same
# commit give the same bytes, wherever the tree is.
#
# usage: scripts/package.sh [--dirty]   (--dirty: package uncommitted changes too)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

dirty=0
case "${1:-}" in
    --dirty) dirty=1 ;;
    "") ;;
    *)
        echo "usage: scripts/package.sh [--dirty]" >&2
        exit 2
        ;;
esac

if git rev-parse --git-dir >/dev/null 2>&1; then
    if [ -n "$(git status --porcelain --untracked-files=normal)" ]; then
        if [ $dirty -eq 0 ]; then
            echo "package: the tree has uncommitted changes; commit them, or give --dirty" >&2
            git status --short >&2
            exit 1
        fi
        echo "package: warning: packaging uncommitted changes" >&2
    fi
    # One time stamp for the files in the zip: the commit's.
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
    export SOURCE_DATE_EPOCH
fi

./scripts/setup.sh

work=$root/build/package
rm -rf "$work"
configure() { # ARCH TOOLCHAIN [ARGS...]
    local arch=$1 toolchain=$2
    shift 2
    cmake -S "$root" -B "$work/$arch" -G Ninja --toolchain "$root/cmake/$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DQX_WERROR=ON "$@" >/dev/null
}

echo "== x86"
configure x86 mingw-i686.cmake
cmake --build "$work/x86" --target QXVAdd qxvadd-run
echo "== x64, setup program and zip"
configure x64 mingw-x86_64.cmake -DQX_X86_BUILD_DIR="$work/x86"
cmake --build "$work/x64" --target dist

mkdir -p dist
artefacts=()
for f in "$work/x64/dist"/QXVAdd-*; do
    cp "$f" dist/
    artefacts+=("$(basename "$f")")
done
echo "== dist/"
(cd dist && sha256sum "${artefacts[@]}")
