# Shared by the end-to-end scripts (sourced): a scratch directory $work removed on exit, and
# fail, which reports a failure and lets the script go on to report the rest (it ends with
# `exit $failed`).
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
  printf 'FAIL: %s\n' "$*" >&2
  failed=1
}
