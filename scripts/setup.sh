#!/bin/sh
# Installs the Debian packages that a job needs, when missing.
#   setup.sh demo   what the library, the curl engine and the tool need
#   setup.sh [test] that and what the tests, benchmarks, examples and the
#                   loopback servers need
#   setup.sh cross  the library's, GoogleTest's sources, the cross compilers,
#                   qemu-user and musl-tools (for scripts/test-cross.sh)
# Safe to run again; needs root (or sudo) only when something is missing.
set -eu

DEMO_PACKAGES="g++ cmake ninja-build make pkg-config rapidjson-dev libcurl4-openssl-dev"
TEST_PACKAGES="libgtest-dev libgmock-dev libbenchmark-dev libexpat1-dev
apache2 apache2-utils nginx libnginx-mod-http-dav-ext lighttpd lighttpd-mod-webdav rclone
clang-14 libclang-rt-14-dev llvm-14 libavformat-dev libavcodec-dev libavutil-dev ffmpeg doxygen
openssl time libxml2-dev tomcat10 php-cli php-sabre-dav nodejs clang-format-14 davix"
# webdav-server comes from npm; a Node.js that ships its own npm needs no package.
command -v npm >/dev/null 2>&1 || TEST_PACKAGES="$TEST_PACKAGES npm"
CROSS_PACKAGES="g++-aarch64-linux-gnu g++-arm-linux-gnueabihf g++-i686-linux-gnu g++-s390x-linux-gnu
qemu-user musl-tools"

case "${1:-test}" in
  demo) PACKAGES=$DEMO_PACKAGES ;;
  test) PACKAGES="$DEMO_PACKAGES $TEST_PACKAGES" ;;
  cross) PACKAGES="$DEMO_PACKAGES libgtest-dev $CROSS_PACKAGES" ;;
  *) echo "usage: setup.sh [demo|test|cross]" >&2; exit 1 ;;
esac

missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

echo "setup: installing$missing"
as_root=""
[ "$(id -u)" -eq 0 ] || as_root="sudo"
export DEBIAN_FRONTEND=noninteractive
$as_root apt-get update -qq
# The web servers are only ever started by the tests, on loopback ports of
# their own: keep the packages from starting system services on port 80
# (two of them would fight over it and fail the install).
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $as_root tee "$policy" >/dev/null
  $as_root chmod +x "$policy"
  trap '$as_root rm -f "$policy"' EXIT
fi
# shellcheck disable=SC2086
$as_root apt-get install -y -qq --no-install-recommends $missing >/dev/null
