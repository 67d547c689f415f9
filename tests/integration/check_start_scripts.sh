#!/bin/sh
# The start scripts as a person runs them by hand: a relative DIR with
# --auth (the password file must be found from the server's own working
# directory) and a chosen port range, then the port that came free as a
# single --port with --workers; the delaying proxy of the streaming benchmark on a chosen
# port too, when it was built.
#   check_start_scripts.sh SERVERS_DIR [DELAY_PROXY]
set -eu
servers=$1 proxy=${2:-}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kolv-start-scripts.XXXXXX")
dirs=""
cleanup() {
    for d in $dirs; do sh "$servers/stop.sh" "$tmp/$d" >/dev/null 2>&1 || true; done
    rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "start scripts: $*"; exit 1; }
cd "$tmp"
chmod 0755 "$tmp"

# status URL [USER:PASSWORD]: the status of a Depth 0 PROPFIND.
status() {
    curl -s -o /dev/null -w '%{http_code}' -X PROPFIND -H 'Depth: 0' ${2:+-u "$2"} "$1"
}

# workers DIR: the processes the server of DIR has forked.
workers() {
    grep -l "^PPid:[[:space:]]*$(cat "$1/server.pid")\$" /proc/[0-9]*/status 2>/dev/null | wc -l
}

n=$(od -An -N2 -tu2 /dev/urandom | tr -d ' ')
low=$((20000 + n % 12000)) high=$((20000 + n % 12000 + 199))
for server in apache nginx; do
    dirs="$dirs $server"
    url=$(sh "$servers/start-$server.sh" "$server" --auth basic --port "$low-$high") ||
        fail "start-$server.sh with a relative directory did not start"
    port=${url#http://127.0.0.1:} port=${port%%/*}
    [ "$port" -ge "$low" ] && [ "$port" -le "$high" ] || fail "$server took $port, not one of $low-$high"
    [ "$(status "$url" dav:dav-secret)" = 207 ] || fail "$server refused the user: $(status "$url" dav:dav-secret)"
    [ "$(status "$url")" = 401 ] || fail "$server let a request without credentials through"
    sh "$servers/stop.sh" "$server"

    url=$(sh "$servers/start-$server.sh" "$server" --port "$port" --workers 3) ||
        fail "start-$server.sh --port $port --workers 3 did not start"
    [ "$url" = "http://127.0.0.1:$port/dav/" ] || fail "$server with --port $port serves $url"
    # The master forks its workers after it listens: give them a moment.
    i=0
    while [ "$(workers "$server")" -lt 3 ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
    [ "$(workers "$server")" -eq 3 ] || fail "$server runs $(workers "$server") workers, not 3"
    sh "$servers/stop.sh" "$server"
done

for bad in 0 70000 30-20 x 1-2-3; do
    if sh "$servers/start-nginx.sh" bad --port "$bad" 2>/dev/null; then
        dirs="$dirs bad"
        fail "--port $bad was taken"
    fi
done
for bad in 0 65 x 07 ""; do
    if sh "$servers/start-nginx.sh" bad --workers "$bad" 2>/dev/null; then
        dirs="$dirs bad"
        fail "--workers '$bad' was taken"
    fi
done

if [ -n "$proxy" ]; then
    "$proxy" 9 1 "$low-$high" >proxy.out &
    pid=$!
    i=0
    while [ ! -s proxy.out ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
    kill "$pid"
    wait "$pid" || true
    got=$(head -n 1 proxy.out)
    [ "$got" -ge "$low" ] && [ "$got" -le "$high" ] || fail "the proxy took ${got:-no port}, not one of $low-$high"
fi
echo "start scripts: ok"
