#!/bin/sh
# Installs the Debian packages the build and the tests need, when run as root; otherwise names
# what is missing.
set -e
need=""
for pkg in cmake g++ ninja-build libgtest-dev libgmock-dev libbenchmark-dev libvterm-dev libncurses-dev nlohmann-json3-dev \
           clang libclang-rt-dev libpng-dev dpkg-dev console-data clang-format-14 clang-tidy-14 lintian \
           mtools dosfstools fdisk; do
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
  echo "Missing Debian packages:$need" >&2
  echo "Install them with: sudo apt-get install$need" >&2
  exit 1
fi
