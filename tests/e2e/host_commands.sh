#!/bin/sh
# The installed commands as a shell user meets them: the machine's programs started outside a
# machine (--help, --version, an unknown option, the drives they are given), kalorix-sample on a directory it
# cannot make, and LOOKUP.EXE speaking only through the machine's screen.
# Usage: host_commands.sh BIN_DIR   (the build's bin/: kalorix-pc, kalorix-sample,
#                                    kalorix-install, kalorix-respack, kalorix-lookup)
set -u
bin=$1
. "$(dirname "$0")/common.sh"

# The build's programs carry the installed names and find the runner beside them.
mkdir -p "$work/home"
for name in kalorix-install kalorix-respack kalorix-lookup; do
  for option in --help -h; do
    HOME="$work/home" "$bin/$name" "$option" >"$work/out" 2>"$work/err" ||
      fail "$name $option: status $?"
    head -n 1 "$work/out" | grep -q "^Usage: $name " || fail "$name $option: $(head -n 1 "$work/out")"
    grep -q "C: $work/home/.local/share/kalorix/c" "$work/out" || fail "$name $option names no C:"
    [ -s "$work/err" ] && fail "$name $option wrote to standard error: $(cat "$work/err")"
  done
  HOME="$work/home" "$bin/$name" --version >"$work/out" 2>&1 || fail "$name --version: $?"
  grep -q "^$name [0-9][0-9.]*$" "$work/out" || fail "$name --version: $(cat "$work/out")"
  # An option the program does not read is bad usage (2), said in one line and a hint.
  HOME="$work/home" "$bin/$name" --bogus >"$work/out" 2>"$work/err"
  status=$?
  [ "$status" = 2 ] || fail "$name --bogus: status $status, not 2"
  [ "$(head -n 1 "$work/err")" = "$name: unknown option '--bogus'" ] ||
    fail "$name --bogus said: $(cat "$work/err")"
  # None of them started a machine (which would make C:).
  [ -e "$work/home/.local" ] && fail "$name --help, --version or --bogus started a machine"

  # Started outside a machine, it says where its drives are before the runner starts.
  (cd "$work" && env -u XDG_DATA_HOME HOME="$work/home" TERM=dumb "$bin/$name" A B \
    </dev/null >/dev/null 2>"$work/err")
  first=$(head -n 1 "$work/err")
  expected="$name: started outside a machine: running it on a new one, drive C: $work/home/.local/share/kalorix/c and Z: the host's root (current directory Z:$(printf '%s' "$work" | tr / '\\'))"
  [ "$first" = "$expected" ] || fail "$name outside a machine said: $first"
  grep -q '^kalorix-pc: ' "$work/err" || fail "$name did not start kalorix-pc: $(cat "$work/err")"
  rm -rf "$work/home/.local"
done

# kalorix-sample on a directory that cannot be made: one clear line and status 1.
: >"$work/file"
for out in /proc/kalorix-x "$work/file/x"; do
  "$bin/kalorix-sample" "$out" >/dev/null 2>"$work/err"
  status=$?
  [ "$status" = 1 ] || fail "kalorix-sample $out: status $status, not 1"
  [ "$(wc -l <"$work/err")" = 1 ] && grep -q "^kalorix-sample: cannot make $out: " "$work/err" ||
    fail "kalorix-sample $out said: $(cat "$work/err")"
done

# LOOKUP.EXE on the machine: its line is on the machine's screen, nothing on the host's output.
"$bin/kalorix-sample" "$work/m" >/dev/null || fail "kalorix-sample"
lookup() {  # EXPECTED_STATUS EXPECTED_LINE [RUNNER OPTION]...
  want_status=$1 want_line=$2
  shift 2
  printf 'x\n' >"$work/keys"
  "$bin/kalorix-pc" --keys "$work/keys" --transcript "$work/t.jsonl" --drive "C=$work/m/hd" \
    --cd 'C:\DIET' "$@" 'C:\DIET\LOOKUP.EXE' >"$work/out" 2>"$work/err"
  status=$?
  [ "$status" = "$want_status" ] || fail "LOOKUP.EXE ($want_line): status $status"
  [ -s "$work/out" ] && fail "LOOKUP.EXE wrote on the host's output: $(cat "$work/out")"
  grep '"why":"exit"' "$work/t.jsonl" | grep -q "$want_line" ||
    fail "LOOKUP.EXE's screen lacks '$want_line'"
}
lookup 0 "LOOKUP: 655 foods in the lookup table"
[ "$(wc -l <"$work/m/hd/DIET/MEAL.LKP")" = 655 ] || fail "MEAL.LKP does not hold 655 lines"
lookup 1 "LOOKUP: cannot write MEAL.LKP" --fail full:C:100
lookup 1 "LOOKUP: cannot read MEAL.DAT" --fail read:1
rm "$work/m/hd/DIET/MEAL.DAT"
lookup 1 "LOOKUP: MEAL.DAT not found"
exit $failed
