#!/bin/sh
# Packaging check: installs BUILD into a clean prefix and builds its Debian package, then runs
# from each what a newcomer would: every command's --help, a sample machine, a headless
# installation on it; and lintian on the package. The package is kept in OUT_DIR when given.
# Usage: tools/check-package.sh BUILD [OUT_DIR]
set -eu
build=${1:?usage: tools/check-package.sh BUILD [OUT_DIR]}
work=$(mktemp -d "${TMPDIR:-/tmp}/kalorix-package-XXXXXX")
out=${2:-$work/deb}
trap 'rm -rf "$work"' EXIT

fail() { echo "check-package: $*" >&2; exit 1; }

# Runs the installed programs in BIN (data in SHARE): help, version, bad usage, a sample
# machine and an installation on it.
try_installed() {
  where=$1 bin=$2 share=$3 lib=$4
  "$bin/kalorix-pc" --help | grep -q '^Usage: kalorix-pc' || fail "$where: kalorix-pc --help"
  "$bin/kalorix-pc" --version | grep -q '^kalorix-pc [0-9]' || fail "$where: kalorix-pc --version"
  # Every command answers --help without starting anything, and has its manual page.
  for tool in kalorix-pc kalorix-view kalorix-sample kalorix-archive kalorix-install \
              kalorix-respack kalorix-lookup; do
    HOME="$work/home" "$bin/$tool" --help | grep -q "^Usage: $tool" || fail "$where: $tool --help"
    [ -f "$share/man/man1/$tool.1.gz" ] || fail "$where: no $tool.1.gz"
  done
  [ -e "$work/home" ] && fail "$where: a --help started a machine"
  # The documents' relative links lead to files the installation has.
  for page in "$share/doc/kalorix/README.md" "$share"/doc/kalorix/docs/*.md; do
    for link in $(grep -o '](\([^)#:]*\)[)#]' "$page" | sed 's/^](//; s/.$//'); do
      [ -e "$(dirname "$page")/$link" ] ||
        fail "$where: $(basename "$page") links to $link, which the package does not have"
    done
  done
  for name in INSTALL.EXE RESPACK.EXE LOOKUP.EXE SFXSTUB.EXE; do
    [ -x "$lib/kalorix/dist/$name" ] || fail "$where: no $name in lib/kalorix/dist"
  done
  # Bad usage: status 2 and a message in the program's name.
  set +e
  "$bin/kalorix-pc" --bogus 2>"$work/err"
  status=$?
  set -e
  [ "$status" = 2 ] && grep -q "^kalorix-pc: unknown option '--bogus'" "$work/err" ||
    fail "$where: bad usage gave status $status: $(cat "$work/err")"
  # The sample machine from the installed distribution, and a fresh installation on it.
  machine="$work/$where-machine"
  "$bin/kalorix-sample" "$machine" >/dev/null || fail "$where: kalorix-sample"
  rm -rf "$machine/hd/DIET"
  printf 'Enter y Enter Enter\n' >"$work/keys"
  "$bin/kalorix-pc" --keys "$work/keys" --transcript "$work/$where.jsonl" \
    --drive "A=$machine/dist:1.44M" --drive "C=$machine/hd" --cd 'A:\' 'A:\INSTALL.EXE' \
    >/dev/null 2>"$work/err" || fail "$where: the installation failed: $(cat "$work/err")"
  [ -f "$machine/hd/DIET/MEAL.DAT" ] || fail "$where: nothing was installed"
  grep -q 'Installation is complete.' "$work/$where.jsonl" || fail "$where: no completion"
  "$bin/kalorix-view" "$work/$where.jsonl" -o "$work/$where.html" || fail "$where: kalorix-view"
}

cmake --install "$build" --prefix "$work/prefix" --strip >/dev/null
try_installed prefix "$work/prefix/bin" "$work/prefix/share" "$work/prefix/lib"

mkdir -p "$out"
out=$(cd "$out" && pwd)
(cd "$build" && cpack -G DEB -B "$out" >"$work/cpack.log" 2>&1) ||
  fail "cpack -G DEB failed: $(cat "$work/cpack.log")"
deb=$(sed -n 's/^CPack: - package: \(.*\.deb\) generated\.$/\1/p' "$work/cpack.log")
[ -f "$deb" ] || fail "cpack named no package: $(cat "$work/cpack.log")"
dpkg-deb --info "$deb" >"$work/info"
grep -q '^ Package: kalorix$' "$work/info" || fail "the package is not named kalorix"
grep -q '^ Depends: .*libpng' "$work/info" || fail "the package does not depend on libpng"
dpkg-deb --contents "$deb" >"$work/contents"
grep -q '\./usr/bin/kalorix-pc$' "$work/contents" || fail "no /usr/bin/kalorix-pc"
if grep -q '\./usr/bin/install$' "$work/contents"; then fail "the package has /usr/bin/install"; fi
dpkg-deb -x "$deb" "$work/root"
try_installed deb "$work/root/usr/bin" "$work/root/usr/share" "$work/root/usr/lib"
# The package as Debian's checker sees it: no errors, and every binary hardened (bind-now,
# fortified functions); the other warnings and notes are printed.
lintian_status=0
lintian -I --fail-on error "$deb" >"$work/lintian" 2>&1 || lintian_status=$?
sed -i '/^running with root privileges/d' "$work/lintian"
[ "$lintian_status" = 0 ] || fail "lintian found errors in $(basename "$deb"):
$(cat "$work/lintian")"
if grep ' hardening-' "$work/lintian" >"$work/hardening"; then
  fail "binaries of $(basename "$deb") lack Debian's hardening:
$(cat "$work/hardening")"
fi
sed 's/^/check-package: lintian: /' "$work/lintian"
echo "check-package: $(basename "$deb") installs into a clean prefix and unpacks; both run"
[ -n "${2:-}" ] && echo "check-package: the package is $deb"
exit 0
