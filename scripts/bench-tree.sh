#!/bin/sh
# A tree of many small files down and up: kolv get -r and put -r against
# rclone copy, on the same loopback server in the same run, each the best of
# a few tries. Prints the times and the ratio kolv / rclone (below 1.0:
# kolv is faster). Both move 4 files at once (kolv -j 4, rclone's default).
#
#   scripts/bench-tree.sh [apache|nginx|rclone]   (default: all three)
#
# FILES (default 2000) files of FILE_BYTES (default 4096) bytes in 20
# folders; TRIES (default 3); BUILD the build directory.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build}
KOLV=$BUILD/tools/kolv/kolv
FILES=${FILES:-2000}
FILE_BYTES=${FILE_BYTES:-4096}
TRIES=${TRIES:-3}
SERVERS=${1:-apache nginx rclone}
SERVERS_DIR=$ROOT/tests/integration/servers
[ -x "$KOLV" ] || { echo "bench-tree: build the tool first ($KOLV)" >&2; exit 1; }
command -v rclone >/dev/null || { echo "bench-tree: rclone is needed" >&2; exit 1; }

WORK=$(mktemp -d)
chmod 0755 "$WORK"  # the servers' workers may run as another user
SERVER_DIR=""
cleanup() {
    [ -n "$SERVER_DIR" ] && sh "$SERVERS_DIR/stop.sh" "$SERVER_DIR" >/dev/null 2>&1 || true
    rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

# The tree, once: FILES files in 20 folders.
mkdir -p "$WORK/tree"
i=0
while [ "$i" -lt "$FILES" ]; do
    d="$WORK/tree/folder $((i % 20))"
    mkdir -p "$d"
    head -c "$FILE_BYTES" /dev/urandom >"$d/file $i.bin"
    i=$((i + 1))
done

now() { date +%s.%N; }
# The best of TRIES runs of the command text cmd, in seconds. Each run
# gets a target name of its own in $T, the prefix and the try's number (a
# server may keep a deleted folder in a cache of its own, so nothing is
# deleted behind its back).
best() {
    prefix=$1
    cmd=$2
    b=""
    t=0
    while [ "$t" -lt "$TRIES" ]; do
        T=$prefix$t
        s=$(now)
        eval "$cmd" >/dev/null 2>"$WORK/err" || { cat "$WORK/err" >&2; exit 1; }
        e=$(now)
        b=$(echo "$s $e ${b:-1e9}" | awk '{d = $2 - $1; print (d < $3) ? d : $3}')
        t=$((t + 1))
    done
    echo "$b"
}

printf '%-8s %-5s %9s %9s %7s\n' server dir kolv rclone ratio
for server in $SERVERS; do
    SERVER_DIR=$WORK/$server
    url=$(sh "$SERVERS_DIR/start-$server.sh" "$SERVER_DIR")
    tree=$SERVER_DIR/www/dav
    cp -r "$WORK/tree" "$tree/src"
    chown -R --reference="$tree" "$tree/src"
    rc=":webdav:"
    down_k=$(best "$server-kd" '"$KOLV" --server "$url" -q get -r -j 4 /src "$WORK/$T"')
    diff -r "$WORK/tree" "$WORK/$server-kd0" >/dev/null || { echo "bench-tree: kolv's copy differs" >&2; exit 1; }
    down_r=$(best "$server-rd" 'rclone copy --config /dev/null --webdav-url "$url" --transfers 4 "${rc}src" "$WORK/$T"')
    up_k=$(best "$server-ku" '"$KOLV" --server "$url" -q --allow-writes put -r -j 4 "$WORK/tree" "/$T"')
    diff -r "$WORK/tree" "$tree/$server-ku0" >/dev/null || { echo "bench-tree: kolv's upload differs" >&2; exit 1; }
    up_r=$(best "$server-ru" 'rclone copy --config /dev/null --webdav-url "$url" --transfers 4 "$WORK/tree" "${rc}$T"')
    for row in "down $down_k $down_r" "up $up_k $up_r"; do
        echo "$server $row" | awk '{printf "%-8s %-5s %8.2fs %8.2fs %7.2f\n", $1, $2, $3, $4, $3 / $4}'
    done
    sh "$SERVERS_DIR/stop.sh" "$SERVER_DIR" >/dev/null 2>&1 || true
    SERVER_DIR=""
done
