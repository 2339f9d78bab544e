#!/bin/sh
# Each set-up command needs only its own Debian packages: on a machine with only the demo's (a
# compiler, cmake, ninja, the terminfo library), `make demo` finds nothing missing and its
# configure finds none of the libraries of kalorix-view and the tests; `make package` and
# `make test` name what they lack; and the package target builds every file that the package
# takes from the build tree.
# Usage: setup_sets.sh SOURCE_DIR BUILD_DIR NINJA
set -u
src=$1
build=$2
ninja=$3
. "$(dirname "$0")/common.sh"

# A machine with only the demo's packages, seen by a user who is not root.
mkdir -p "$work/bin"
cat >"$work/bin/dpkg-query" <<'EOF'
#!/bin/sh
for pkg; do :; done
case $pkg in
  cmake | g++ | ninja-build | libncurses-dev) printf 'install ok installed' ;;
  *) exit 1 ;;
esac
EOF
printf '#!/bin/sh\necho 1000\n' >"$work/bin/id"
chmod +x "$work/bin/dpkg-query" "$work/bin/id"
deps() {  # SET: the status and the missing packages the script names
  PATH="$work/bin:$PATH" sh "$src/tools/install-deps.sh" "$1" 2>"$work/err"
  status=$?
  missing=$(sed -n 's/^Missing Debian packages for make [a-z]*: *//p' "$work/err" | tr ' ' '\n' |
    sort | tr '\n' ' ')
}
deps demo
[ "$status" = 0 ] && [ ! -s "$work/err" ] || fail "the demo's set: status $status: $(cat "$work/err")"
deps package
[ "$status" = 1 ] && [ "$missing" = "dpkg-dev libpng-dev lintian nlohmann-json3-dev " ] ||
  fail "the package's set: status $status, missing '$missing'"
deps test
case "$missing" in
  *libgtest-dev*libpng-dev*) ;;
  *) fail "the test set: status $status, missing '$missing'" ;;
esac
[ "$status" = 1 ] || fail "the test set: status $status"
for target in demo package test; do
  make -s -n -C "$src" "$target" BUILD="$work/none" >"$work/plan" 2>&1 ||
    fail "make -n $target: $(cat "$work/plan")"
  grep -q "install-deps.sh $target\$" "$work/plan" || fail "make $target checks another set:
$(grep install-deps "$work/plan")"
done

# The demo's configure in a new build directory, every library beyond the demo's disabled.
disabled=""
for pkg in GTest nlohmann_json PNG ZLIB benchmark; do
  disabled="$disabled -DCMAKE_DISABLE_FIND_PACKAGE_$pkg=ON"
done
make -s -C "$src" demo-configure BUILD="$work/demo" CMAKE_FLAGS="$disabled" >"$work/log" 2>&1 ||
  fail "the demo's configure needs more than the demo's packages: $(tail -n 20 "$work/log")"

# Every file that the install takes from the build tree is made by the target package-contents.
commands=$("$ninja" -C "$build" -t commands package-contents) || fail "ninja -t commands"
files=$(grep -ho "\"$build/[^\"\$]*\"" $(find "$build" -name cmake_install.cmake) | tr -d '"' |
  grep -v 'cmake_install\.cmake$' | sort -u)
[ -n "$files" ] || fail "no installed file of the build tree found"
for file in $files; do
  relative=${file#"$build"/}
  printf '%s\n' "$commands" |
    grep -q -e "-o $file\( \|\$\)" -e "-o $relative\( \|\$\)" -e "> $file\$" -e "> $relative\$" ||
    fail "the package target does not build $relative"
done
exit $failed
