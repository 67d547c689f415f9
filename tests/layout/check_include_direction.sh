#!/bin/sh
# Proves the direction of includes between the library's folders: core/
# includes only core/ and include/, transport/ only itself, core/ and
# include/. src/ may include all of them. A quoted include that names a
# header of any other folder (src/ above all) fails the check.
# Usage: check_include_direction.sh SOURCE_DIR
set -u
root=${1:?usage: check_include_direction.sh SOURCE_DIR}
bad=0
check() {
    dir=$1
    shift
    for f in "$root/$dir"/*.h "$root/$dir"/*.cpp; do
        [ -e "$f" ] || continue
        for name in $(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$f"); do
            found=0
            for allowed in "$@"; do
                [ -e "$root/$allowed/$name" ] && found=1
            done
            if [ "$found" = 0 ]; then
                echo "$dir/${f##*/}: includes \"$name\", which is not in: $*" >&2
                bad=1
            fi
        done
    done
}
check core core include
check transport transport core include
[ "$bad" = 0 ] && echo "include direction: core/ and transport/ include no src/ header"
exit "$bad"
