#!/bin/sh
# Builds the fuzz targets with clang (ASan + UBSan) and runs each for FUZZ_SECONDS (default 60)
# from its seed corpus in tests/fuzz/corpus; fails on any crash, sanitizer report or hang.
# FUZZ_BUILD names the build directory (default build-fuzz), FUZZ_JOBS how many run at once.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build=${FUZZ_BUILD:-$top/build-fuzz}
seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-$(nproc)}
targets="keyfile termkeys field_editor food_files dos_path image_reader disk_layout"

command -v clang++ >/dev/null || { echo "fuzz: clang++ is missing" >&2; exit 1; }
generator=$(command -v ninja >/dev/null 2>&1 && echo "-G Ninja" || true)
CXX=clang++ cmake -S "$top" -B "$build" $generator -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKALORIX_FUZZ=ON -DKALORIX_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target $(for t in $targets; do printf 'fuzz_%s ' "$t"; done) >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
run_one() {
  t=$1
  mkdir -p "$work/$t/new" "$work/$t/artifacts"
  # New inputs go to a scratch corpus; the seeds in the repository are only read.
  if ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
     "$build/bin/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
     -artifact_prefix="$work/$t/artifacts/" -print_final_stats=1 \
     "$work/$t/new" "$here/corpus/$t" >"$work/$t/log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$t/log")
    echo "fuzz $t: ${runs:-?} runs in ${seconds}s, nothing found"
  else
    echo "fuzz $t: FAILED" >&2
    grep -E "ERROR|SUMMARY|#[0-9]+ " "$work/$t/log" | head -40 >&2
    for a in "$work/$t/artifacts"/*; do
      [ -f "$a" ] && { echo "input ($a):" >&2; od -A d -t x1 "$a" | head -20 >&2; }
    done
    return 1
  fi
}

status=0
pids=""
running=0
for t in $targets; do
  run_one "$t" &
  pids="$pids $!"
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    for p in $pids; do wait "$p" || status=1; done
    pids=""
    running=0
  fi
done
for p in $pids; do wait "$p" || status=1; done
exit $status
