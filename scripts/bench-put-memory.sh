#!/bin/sh
# Peak resident set of `kolv put` of a 1 GiB file and of `kolv put -` of
# 1 GiB through a pipe, against nginx and Apache started on loopback by the
# integration start scripts; the bytes on each server's disk are compared
# with the source. Never run by ctest.
#
#   sh scripts/bench-put-memory.sh [KOLV]    (default: build/tools/kolv/kolv)
#
# Needs about 4 GiB free in the work directory (a temporary one under
# $TMPDIR, removed at the end).
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
KOLV=${1:-$ROOT/build/tools/kolv/kolv}
SERVERS=$ROOT/tests/integration/servers
WORK=$(mktemp -d "${TMPDIR:-/tmp}/kolv-put-memory.XXXXXX")
chmod 755 "$WORK"  # the servers' workers may run as another user
cleanup()
{
    for s in nginx apache; do
        [ -d "$WORK/$s" ] && sh "$SERVERS/stop.sh" "$WORK/$s" >/dev/null 2>&1 || true
    done
    rm -rf "$WORK"
}
trap cleanup EXIT

# Pseudo-random bytes, so that a piece sent twice or out of place shows.
openssl enc -aes-128-ctr -pass pass:kolv -nosalt -pbkdf2 </dev/zero 2>/dev/null |
    head -c 1073741824 >"$WORK/source.bin"

printf '%-7s %-6s %-6s %-14s %s\n' server source status "peak RSS kB" "server's bytes"
for s in nginx apache; do
    url=$(sh "$SERVERS/start-$s.sh" "$WORK/$s" --port 23100-23999)
    for source in file stdin; do
        target=$WORK/$s/www/dav/put-$source.bin
        rm -f "$target"
        if [ $source = file ]; then
            /usr/bin/time -f %M -o "$WORK/rss" "$KOLV" --server "$url" --allow-writes -q \
                put "$WORK/source.bin" "/put-$source.bin" 2>"$WORK/err" && rc=0 || rc=$?
        else
            cat "$WORK/source.bin" | TMPDIR=$WORK /usr/bin/time -f %M -o "$WORK/rss" "$KOLV" \
                --server "$url" --allow-writes -q put - "/put-$source.bin" 2>"$WORK/err" &&
                rc=0 || rc=$?
        fi
        cmp -s "$WORK/source.bin" "$target" 2>/dev/null && same=identical || same=differ
        printf '%-7s %-6s %-6s %-14s %s\n' $s $source $rc "$(tail -n 1 "$WORK/rss")" $same
        [ $rc = 0 ] || sed 's/^/    /' "$WORK/err"
        rm -f "$target"
    done
done
