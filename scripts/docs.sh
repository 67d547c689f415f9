#!/bin/sh
# Writes the API reference of the public headers with Doxygen into
# build/docs/html; fails on any Doxygen warning (an undocumented function,
# record member or enumerator).
set -eu
cd "$(dirname "$0")/.."
command -v doxygen >/dev/null 2>&1 || sh scripts/setup.sh test
mkdir -p build/docs
# The release version, from the one place that states it.
KOLV_VERSION=$(sed -n 's/^project([^ ]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
export KOLV_VERSION
KOLV_DOCS_OUT=build/docs doxygen docs/Doxyfile
echo "docs: build/docs/html/index.html"
