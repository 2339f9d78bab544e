#!/bin/sh
# `make demo` builds what the demo runs and nothing else: the build commands of the target
# demo-programs compile the runner, the sample generator and the machine's programs, and no
# test or benchmark; and `make demo` builds that target alone.
# Usage: demo_targets.sh NINJA BUILD_DIR SOURCE_DIR
set -u
commands=$("$1" -C "$2" -t commands demo-programs) || { echo "FAIL: ninja -t commands" >&2; exit 1; }
status=0
for needed in tools/kalorix-pc.cpp tools/sample/make_sample.cpp install/main.cpp respack/main.cpp \
              tools/stand_ins/lookup.cpp tools/archive/extractor.cpp; do
  printf '%s\n' "$commands" | grep -q -- "$needed" || { echo "FAIL: $needed is not built" >&2; status=1; }
done
extra=$(printf '%s\n' "$commands" | grep -E -- '-c [^ ]*/(tests|tools/view)/' | sed 's/.* -c //')
[ -z "$extra" ] || { printf 'FAIL: the demo also builds\n%s\n' "$extra" >&2; status=1; }
builds=$(make -s -n -C "$3" demo BUILD=build | grep 'cmake --build')
[ "$builds" = "$(printf '%s\n' "$builds" | grep -- '--target demo-programs$')" ] && [ -n "$builds" ] ||
  { printf 'FAIL: make demo builds with\n%s\n' "$builds" >&2; status=1; }
exit $status
