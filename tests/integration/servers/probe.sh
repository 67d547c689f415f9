#!/bin/sh
# Sends a fixed series of WebDAV requests with curl to a running server and
# prints what came back, one short paragraph per request, so that the
# behaviour of several servers can be compared (see ../SERVERS.md).
# Works inside BASE_URL/probe/, which it creates and removes.
#
#   probe.sh BASE_URL [USER:PASSWORD]
set -u
BASE=${1:?usage: probe.sh BASE_URL [USER:PASSWORD]}
BASE=${BASE%/}
AUTH=${2:-}
P=$BASE/probe
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT

# req NAME CURL-ARGS...: one request; prints the status line and the headers
# worth knowing, then the body when it is short.
req() {
    name=$1
    shift
    if [ -n "$AUTH" ]; then
        set -- --anyauth -u "$AUTH" "$@"
    fi
    curl -s -S -o "$T/body" -D "$T/head" "$@"
    echo "== $name"
    # Only the final response: no 100 Continue, no authentication round.
    tr -d '\r' <"$T/head" | awk '/^HTTP\// { b = "" } { b = b $0 "\n" } END { printf "%s", b }' |
        grep -iE '^(HTTP/|location|content-range|content-length|transfer-encoding|content-type|dav|allow|www-authenticate|accept-ranges|etag)' |
        grep -v '^$' | tail -n 12 | sed 's/^/   /'
    if [ "$(wc -c <"$T/body")" -le 120 ]; then
        printf '   body: %s\n' "$(od -An -c "$T/body" | tr -s ' ' | tr -d '\n')"
    fi
}

# props NAME CURL-ARGS...: a PROPFIND; prints the status, then each href with
# the property element names that came with it.
props() {
    req "$@"
    sed 's/></>\n</g' "$T/body" | awk '
        /<([A-Za-z0-9]+:)?href>/ { if (h != "") print "   " h ": " p; h = $0; p = ""; next }
        /^<[^\/!?]/ { n = $0; sub(/^</, "", n); sub(/[ \/>].*/, "", n); sub(/.*:/, "", n)
                      if (n !~ /^(prop|propstat|status|response|multistatus|lockentry|lockscope|locktype|exclusive|shared|write|collection)$/) p = p " " n }
        END { if (h != "") print "   " h ": " p }' | sed 's/<[^>]*>//g'
}

printf '0123456789abcdef' >"$T/file16"
printf 'XY' >"$T/two"

req "OPTIONS" -X OPTIONS "$BASE/"
req "MKCOL probe (no trailing slash)" -X MKCOL "$P"
req "MKCOL probe/ (trailing slash)" -X MKCOL "$P/"
req "MKCOL probe again" -X MKCOL "$P"
req "MKCOL with missing parent" -X MKCOL "$P/no/such"
req "PUT new" -T "$T/file16" "$P/a.txt"
req "PUT name with blank, brackets and e-acute" -T "$T/two" "$P/a%20b%5B1%5D%C3%A9.txt"
req "PUT over existing" -T "$T/file16" "$P/a.txt"
req "PUT into missing parent" -T "$T/file16" "$P/none/x.txt"
props "PROPFIND Depth 1" -X PROPFIND -H 'Depth: 1' "$P/"
props "PROPFIND without Depth" -X PROPFIND "$P/"
props "PROPFIND Depth infinity" -X PROPFIND -H 'Depth: infinity' "$P/"
props "PROPFIND Depth 0, collection without slash" -X PROPFIND -H 'Depth: 0' "$P"
props "PROPFIND Depth 0, allprop body" -X PROPFIND -H 'Depth: 0' -H 'Content-Type: application/xml' \
    --data-binary '<?xml version="1.0"?><propfind xmlns="DAV:"><allprop/></propfind>' "$P/a.txt"
req "PROPFIND missing" -X PROPFIND -H 'Depth: 0' "$P/none"
req "GET collection without slash" "$P"
req "GET Range 2-5" -r 2-5 "$P/a.txt"
req "GET Range 10-99 (crosses the end)" -r 10-99 "$P/a.txt"
req "GET Range 50-60 (beyond the end)" -r 50-60 "$P/a.txt"
req "GET Range -4 (suffix)" -r -4 "$P/a.txt"
req "PUT Content-Range bytes 4-5/16" -T "$T/two" -H 'Content-Range: bytes 4-5/16' "$P/a.txt"
req "GET after Content-Range PUT" "$P/a.txt"
req "COPY a to b" -X COPY -H "Destination: $P/b.txt" "$P/a.txt"
req "COPY a onto b" -X COPY -H "Destination: $P/b.txt" "$P/a.txt"
req "MOVE Overwrite F onto existing" -X MOVE -H "Destination: $P/b.txt" -H 'Overwrite: F' "$P/a.txt"
req "MOVE Overwrite F to new" -X MOVE -H "Destination: $P/c.txt" -H 'Overwrite: F' "$P/a.txt"
req "MOVE onto existing, no Overwrite header" -X MOVE -H "Destination: $P/b.txt" "$P/c.txt"
req "MOVE Overwrite T onto existing" -X MOVE -H "Destination: $P/b.txt" -H 'Overwrite: T' "$P/c.txt"
req "DELETE file" -X DELETE "$P/b.txt"
req "DELETE name with blank, brackets and e-acute" -X DELETE "$P/a%20b%5B1%5D%C3%A9.txt"
req "DELETE missing" -X DELETE "$P/b.txt"
if [ -n "$AUTH" ]; then
    AUTH=
    req "PROPFIND without credentials" -X PROPFIND -H 'Depth: 0' "$BASE/"
    AUTH=${2:-}
fi
req "DELETE collection" -X DELETE "$P/"
