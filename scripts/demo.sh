#!/bin/sh
# The main job: builds the library and runs a small host program against it.
set -eu
cd "$(dirname "$0")/.."
sh scripts/build.sh >/dev/null
./build/kolv_hello
