#!/bin/sh
# Installs the Debian packages that a set-up command needs, when run as root; otherwise names
# what is missing. Usage: tools/install-deps.sh [demo|package|test]   (default test)
#   demo     the build of the runner and the machine's programs (`make demo`)
#   package  and kalorix-view and the Debian package with its check (`make package`)
#   test     and every test, the fuzz targets and the style checks (`make test`)
set -e
set_name=${1:-test}
demo="cmake g++ ninja-build libncurses-dev"
package="$demo nlohmann-json3-dev libpng-dev dpkg-dev lintian"
test="$package libgtest-dev libgmock-dev libbenchmark-dev libvterm-dev clang libclang-rt-dev
      console-data clang-format-14 clang-tidy-14 mtools dosfstools fdisk chromium qemu-utils"
case $set_name in
  demo) wanted=$demo ;;
  package) wanted=$package ;;
  test) wanted=$test ;;
  *) echo "install-deps.sh: no set '$set_name' (demo, package or test)" >&2; exit 2 ;;
esac
need=""
for pkg in $wanted; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || need="$need $pkg"
done
[ -z "$need" ] && exit 0
if [ "$(id -u)" = 0 ]; then
  echo "Installing:$need"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >/dev/null
  # console-data only for its fonts: without the keyboard tools it recommends.
  apt-get install -y -qq --no-install-recommends $need >/dev/null
else
  echo "Missing Debian packages for make $set_name:$need" >&2
  echo "Install them with: sudo apt-get install$need" >&2
  exit 1
fi
