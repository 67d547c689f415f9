#!/bin/sh
# Stops the server that a start-*.sh script started in DIR: exactly the
# process named in DIR/server.pid, and only when its command line still
# names DIR (a pid reused by another program is left alone). Waits until it
# is gone. Leaves DIR itself to the caller.
#
#   stop.sh DIR
set -u
SCRIPT_NAME=stop.sh
. "$(dirname "$0")/common.sh"

DIR=${1:-}
[ -n "$DIR" ] || fail "usage: $SCRIPT_NAME DIR"
DIR=$(cd "$DIR" 2>/dev/null && pwd) || fail "no directory ${1}"
[ -s "$DIR/server.pid" ] || exit 0
pid=$(cat "$DIR/server.pid")
case "$pid" in
    '' | *[!0-9]*) fail "$DIR/server.pid holds no pid" ;;
esac
if process_alive "$pid" && ! tr '\0' ' ' <"/proc/$pid/cmdline" | grep -qF "$DIR/"; then
    echo "$SCRIPT_NAME: pid $pid is no server of $DIR any more; left alone" >&2
elif process_alive "$pid"; then
    kill -TERM "$pid" 2>/dev/null
    i=0
    while process_alive "$pid" && [ $i -lt 100 ]; do
        sleep 0.1
        i=$((i + 1))
    done
    if process_alive "$pid"; then
        kill -KILL "$pid" 2>/dev/null
        sleep 0.2
    fi
fi
rm -f "$DIR/server.pid"
