#!/bin/sh
# Style check for CI: every tracked C++ file formatted as .clang-format says, and clang-tidy
# (.clang-tidy) clean on the sources of BUILD's compile_commands.json.
# Usage: tools/check-style.sh [BUILD [FILE...]]   (default: build, every tracked .cpp)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}
[ $# -gt 0 ] && shift
format=$(command -v clang-format-14 || command -v clang-format || true)
tidy=$(command -v clang-tidy-14 || command -v clang-tidy || true)
if [ -z "$format" ] || [ -z "$tidy" ]; then
  echo "check-style: needs clang-format and clang-tidy (apt-get install clang-format-14 clang-tidy-14)" >&2
  exit 1
fi
[ -f "$build/compile_commands.json" ] ||
  { echo "check-style: no $build/compile_commands.json (configure $build first)" >&2; exit 1; }

status=0
git ls-files '*.cpp' '*.h' | xargs "$format" --dry-run --Werror || {
  echo "check-style: files not formatted (run: git ls-files '*.cpp' '*.h' | xargs $format -i)" >&2
  status=1
}
# One file per run, the largest first, so that the parallel runs end together.
if [ $# -gt 0 ]; then
  printf '%s\n' "$@"
else
  git ls-files -z '*.cpp' | xargs -0 ls -S
fi | xargs -P "$(nproc)" -n 1 "$tidy" -p "$build" --quiet 2>/dev/null || {
  echo "check-style: clang-tidy found faults" >&2
  status=1
}
exit $status
