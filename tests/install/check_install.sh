#!/bin/sh
# Installs a built tree into a temporary prefix and proves that a host can
# use what was installed: the library's version links, the CMake package
# (examples/host built with find_package), the pkg-config file (the host
# compiled with pkg-config's flags), and the tool. The installed tree is
# moved before it is used: nothing in it may depend on where it was put.
#   check_install.sh CMAKE BUILD_DIR SOURCE_DIR C_COMPILER HAVE_ENGINE VERSION
set -eu
cmake=$1 build=$2 src=$3 cc=$4 have_engine=$5 version=$6
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kolv-install.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() { echo "install: $*"; exit 1; }
lib=libtavrik-halvane-webdav-client
pkg=tavrik-halvane-webdav-client

"$cmake" --install "$build" --prefix "$tmp/prefix" >"$tmp/install.log" || {
  cat "$tmp/install.log"; fail "cmake --install failed"; }
pc=$(find "$tmp/prefix" -name "$pkg.pc")
[ -n "$pc" ] || fail "no pkg-config file installed"
libsub=$(dirname "$(dirname "${pc#"$tmp/prefix/"}")")
mv "$tmp/prefix" "$tmp/moved"
prefix=$tmp/moved
libdir=$prefix/$libsub

# The shared object, its SONAME link and the link name for -l.
[ -f "$libdir/$lib.so.$version" ] && [ ! -L "$libdir/$lib.so.$version" ] || fail "no $lib.so.$version"
[ "$(readlink "$libdir/$lib.so.1")" = "$lib.so.$version" ] || fail "$lib.so.1 is not the link"
[ "$(readlink "$libdir/$lib.so")" = "$lib.so.1" ] || fail "$lib.so is not the link"
readelf -d "$libdir/$lib.so.$version" | grep -q "SONAME.*\[$lib\.so\.1\]" || fail "wrong SONAME"
for h in kolv.h tavrik_http.h tovel_handler.h; do
  [ -f "$prefix/include/$pkg/$h" ] || fail "header $h not installed"
done

# A host through the CMake package.
"$cmake" -S "$src/examples/host" -B "$tmp/host" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" >"$tmp/host.log" 2>&1 &&
  "$cmake" --build "$tmp/host" >>"$tmp/host.log" 2>&1 || {
  cat "$tmp/host.log"; fail "the host did not build through the CMake package"; }
out=$("$tmp/host/host") || fail "the CMake-built host failed: $out"
echo "$out" | grep -q '^/Music/song.mp3: 10 bytes, audio/mpeg$' || fail "host said: $out"
echo "$out" | grep -q '^bytes 2-5 of 10: 2345$' || fail "host said: $out"
if [ "$have_engine" = 1 ]; then
  "$tmp/host/engine_host" >/dev/null || fail "the CMake-built engine host failed"
fi

# The same host through pkg-config.
export PKG_CONFIG_PATH="$libdir/pkgconfig"
[ "$(pkg-config --modversion $pkg)" = "$version" ] || fail "pkg-config gives another version"
# shellcheck disable=SC2046
"$cc" -o "$tmp/host-pc" "$src/examples/host/host.c" $(pkg-config --cflags --libs $pkg) \
  -Wl,-rpath,"$(pkg-config --variable=libdir $pkg)" || fail "the host did not build via pkg-config"
readelf -d "$tmp/host-pc" | grep -q "NEEDED.*\[$lib\.so\.1\]" || fail "the host lacks the SONAME"
"$tmp/host-pc" >/dev/null || fail "the pkg-config-built host failed"
if [ "$have_engine" = 1 ]; then
  eng=tavrik-curl-engine
  [ "$(pkg-config --modversion $eng)" = "$version" ] || fail "pkg-config gives another engine version"
  # shellcheck disable=SC2046
  "$cc" -o "$tmp/engine-pc" "$src/examples/host/engine_host.c" $(pkg-config --cflags --libs $eng) \
    -Wl,-rpath,"$(pkg-config --variable=libdir $eng)" || fail "the engine host did not build via pkg-config"
  "$tmp/engine-pc" >/dev/null || fail "the pkg-config-built engine host failed"
fi

# The installed tool finds the installed library by itself.
if [ "$have_engine" = 1 ]; then
  "$prefix/bin/kolv" --demo list / 2>/dev/null | grep -q 'Music/$' || fail "the tool failed"
  [ -f "$prefix/share/man/man1/kolv.1" ] || fail "the man page is not installed"
  [ -f "$prefix/share/bash-completion/completions/kolv" ] || fail "no bash completion installed"
fi
echo "install: ok"
