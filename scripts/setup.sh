#!/bin/sh
# Installs the Debian packages the build and the tests need, when missing.
# Safe to run again; needs root (or sudo) only when something is missing.
set -eu

PACKAGES="g++ cmake ninja-build make pkg-config rapidjson-dev libgtest-dev libgmock-dev
libbenchmark-dev libexpat1-dev libcurl4-openssl-dev openssl apache2 apache2-utils nginx libnginx-mod-http-dav-ext lighttpd lighttpd-mod-webdav rclone
clang-14 libclang-rt-14-dev llvm-14"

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
