#!/bin/sh
# A program runs a child by bare name in another directory of the machine; the child sees the
# same drives, current directory and keyboard, and the parent sees its exit code.
# Usage: run_child.sh KALORIX_PC DISK_PROBE
set -u
runner=$1
probe=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $1" >&2
  sed -n '1,200p' "$work/t.jsonl" >&2
  exit 1
}
mkdir -p "$work/c/Sub"
cp "$probe" "$work/c/Sub/child.exe"
echo mark >"$work/c/mark.txt"
# Two keys at the child's wait: it reads A (65) and leaves B (66) for its parent.
printf '[A B]\n' >"$work/keys"
"$runner" --keys "$work/keys" --transcript "$work/t.jsonl" --drive "C=$work/c" --cd 'C:\' \
  "$probe" parent SUB CHILD.EXE
status=$?
[ "$status" -eq 0 ] || fail "runner ended with $status"
last=$(grep '"why":"exit"' "$work/t.jsonl" | tail -n 1)
for line in 'parent in C:\\\\ ' 'cd 0 C:\\\\SUB ' 'child in C:\\\\SUB ' 'child sees mark ' \
            'child key 65 ' 'run error 0 exit 7 ' 'missing error 2 last 2 ' 'parent key 66 '; do
  printf '%s' "$last" | grep -q "\"$line" || fail "screen lacks '$line'"
done
grep -q '{"event":"run","program":"CHILD.EXE","params":"child 7","dir":"C:\\\\SUB","error":0,"exit_code":7}' \
  "$work/t.jsonl" || fail "no run event for CHILD.EXE"
grep -q '"event":"exit","program":"CHILD.EXE","code":7' "$work/t.jsonl" || fail "no exit of CHILD.EXE"

# The program itself can be given as a DOS path; it starts in the current DOS directory.
printf 'Q\n' >"$work/keys2"
"$runner" --keys "$work/keys2" --transcript "$work/t2.jsonl" --drive "C=$work/c" --cd 'C:\SUB' \
  CHILD.EXE child 3
status=$?
[ "$status" -eq 3 ] || fail "DOS-path program ended with $status, not 3"
grep -q '"program":"CHILD.EXE"' "$work/t2.jsonl" || fail "DOS-path program not named CHILD.EXE"

# A launcher's console-output handler sees the child's output byte for byte, and is put back.
"$runner" --keys "$work/keys2" --transcript "$work/t3.jsonl" --drive "C=$work/c" --cd 'C:\SUB' \
  "$probe" hook CHILD.EXE
[ $? -eq 0 ] || fail "hook run failed"
grep -q '"hooked abc<CR><LF>de exit 0 ' "$work/t3.jsonl" || fail "the handler did not see the output"
grep -q '"hook put back ' "$work/t3.jsonl" || fail "the handler was not put back"

# A host program on the machine finds DOS paths with --resolve; its parameters reach it
# unchanged, with no shell in between.
cat >"$work/c/Sub/res.sh" <<SCRIPT
#!/bin/sh
"$runner" --resolve 'C:\mark.txt' >"$work/c/resolved.txt"
"$runner" --resolve 'Q:\X' 2>/dev/null
echo "\$? \$#:\$1:\$2" >>"$work/c/resolved.txt"
SCRIPT
chmod +x "$work/c/Sub/res.sh"
"$runner" --keys "$work/keys2" --transcript "$work/t4.jsonl" --drive "C=$work/c" --cd 'C:\SUB' \
  "$probe" run RES.SH '  a;b  $(x) '
[ $? -eq 0 ] || fail "resolve run failed"
grep -q '"ran error 0 exit 0 ' "$work/t4.jsonl" || fail "the script did not run"
[ "$(sed -n 1p "$work/c/resolved.txt")" = "$(cd "$work/c" && pwd -P)/mark.txt" ] ||
  fail "--resolve printed '$(sed -n 1p "$work/c/resolved.txt")'"
[ "$(sed -n 2p "$work/c/resolved.txt")" = '1 2:a;b:$(x)' ] ||
  fail "outside the drives or the arguments: '$(sed -n 2p "$work/c/resolved.txt")'"

# Bad drive options end the runner with status 2 and one line.
for bad in "C=$work/c:2.88M" "1=$work/c" "C=$work/nothing"; do
  err=$("$runner" --keys "$work/keys2" --drive "$bad" "$probe" child 0 2>&1 >/dev/null)
  status=$?
  [ "$status" -eq 2 ] || fail "--drive $bad gave status $status"
  [ "$(printf '%s\n' "$err" | wc -l)" -eq 1 ] || fail "--drive $bad said more than one line"
  case "$err" in kalorix-pc:*) ;; *) fail "--drive $bad said '$err'" ;; esac
done
"$runner" --keys "$work/keys2" --drive "C=$work/c" --drive "c=$work/c" "$probe" child 0 2>/dev/null
[ $? -eq 2 ] || fail "a letter given twice was taken"
exit 0
