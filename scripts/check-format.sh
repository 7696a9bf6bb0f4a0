#!/usr/bin/env bash
# Fails when a tracked C++ file differs from what the repository's
# .clang-format makes of it. To apply it:
#   git ls-files '*.cpp' '*.h' | xargs clang-format-14 -i
set -euo pipefail
cd "$(dirname "$0")/.."

formatter=clang-format-14
command -v "$formatter" >/dev/null || { echo "check-format: $formatter is missing (scripts/setup.sh installs it)" >&2; exit 2; }

mapfile -t files < <(git ls-files '*.cpp' '*.h')
report=$(mktemp)
trap 'rm -f "$report"' EXIT
if ! "$formatter" --dry-run -Werror "${files[@]}" 2>"$report"; then
    grep -o '^[^:]*:[0-9]*:' "$report" | cut -d: -f1 | sort -u | sed 's/^/check-format: not formatted: /' >&2
    echo "check-format: to apply it: git ls-files '*.cpp' '*.h' | xargs $formatter -i" >&2
    exit 1
fi
echo "check-format: all ${#files[@]} C++ files follow .clang-format"
