#!/bin/sh
# Starts nginx with its DAV module and dav-ext (PROPFIND, OPTIONS) on
# 127.0.0.1 and a free port, everything inside DIR (the system's nginx
# configuration and service are never touched). Prints the base URL.
#
#   start-nginx.sh DIR [--auth none|basic] [--tls CERTDIR [--cert NAME]] [--http2]
#                      [--port PORT|LOW-HIGH] [--workers N]
#
# --auth basic protects /dav/ for DAV_USER / DAV_PASSWORD (default dav /
# dav-secret). --tls serves https with CERTDIR/NAME.pem and .key, as written
# by tests/support/servers/make-certs.sh (NAME server by default, or
# wrong-name, expired, self-signed); --http2 offers HTTP/2 on it too. The
# access log names each request's connection (conn=, the n-th request on it
# req=) and, over TLS, the protocol and whether the session was resumed
# (r) or new (.). --workers runs N worker processes (1 to 64, default 1).
# Stop the server with stop.sh DIR.
set -u
SCRIPT_NAME=start-nginx.sh
. "$(dirname "$0")/common.sh"

DAV_EXT=/usr/lib/nginx/modules/ngx_http_dav_ext_module.so
need_program nginx nginx
need_file "$DAV_EXT" libnginx-mod-http-dav-ext

DIR=${1:-}
[ -n "$DIR" ] || fail "usage: $SCRIPT_NAME DIR [--auth none|basic] [--tls CERTDIR [--cert NAME]] [--http2] [--port PORT|LOW-HIGH] [--workers N]"
shift
AUTH=none
CERT_DIR=
CERT=server
HTTP2=
while [ $# -gt 0 ]; do
    case "$1" in
        --auth) AUTH=${2:-}; shift 2 || fail "--auth needs a value" ;;
        --tls) CERT_DIR=${2:-}; shift 2 || fail "--tls needs a directory" ;;
        --cert) CERT=${2:-}; shift 2 || fail "--cert needs a name" ;;
        --http2) HTTP2=" http2"; shift ;;
        --port) set_ports "${2:-}"; shift 2 || fail "--port needs a value" ;;
        --workers) set_workers "${2:-}"; shift 2 || fail "--workers needs a value" ;;
        *) fail "unknown argument $1" ;;
    esac
done
DIR=$(absolute_dir "$DIR") || exit 1
case "$AUTH" in
    none) AUTH_CONF= ;;
    basic) AUTH_CONF="auth_basic \"$DAV_REALM\"; auth_basic_user_file $DIR/htpasswd;" ;;
    *) fail "--auth takes none or basic" ;;
esac
LISTEN_TLS=
TLS_CONF=
LOG_TLS=
if [ -n "$CERT_DIR" ]; then
    use_certificate "$CERT_DIR" "$CERT"
    LISTEN_TLS=" ssl$HTTP2"
    TLS_CONF="ssl_certificate $CERT_FILE; ssl_certificate_key $KEY_FILE;
        ssl_session_cache shared:tls:1m; ssl_session_timeout 10m;"
    LOG_TLS=' tls=$ssl_protocol resumed=$ssl_session_reused'
elif [ -n "$HTTP2" ]; then
    fail "--http2 needs --tls"
fi

prepare_dir "$DIR"
mkdir -p "$DIR/run"
give_to_worker "$DIR/tmp"
write_password_files "$DIR"

launch() {
    {
        echo "load_module $DAV_EXT;"
        if is_root; then
            echo "user $WORKER_USER $WORKER_GROUP;"
        fi
        cat <<EOF
daemon off;
worker_processes $WORKERS;
pid $DIR/run/nginx.pid;
error_log $DIR/error.log warn;
events { worker_connections 256; }
http {
    include /etc/nginx/mime.types;
    default_type application/octet-stream;
    log_format conn '\$remote_addr "\$request" \$status \$body_bytes_sent conn=\$connection req=\$connection_requests$LOG_TLS';
    access_log $DIR/access.log conn;
    client_body_temp_path $DIR/tmp/body;
    proxy_temp_path $DIR/tmp/proxy;
    fastcgi_temp_path $DIR/tmp/fastcgi;
    uwsgi_temp_path $DIR/tmp/uwsgi;
    scgi_temp_path $DIR/tmp/scgi;
    server {
        listen 127.0.0.1:$1$LISTEN_TLS;
        $TLS_CONF
        server_name 127.0.0.1;
        root $DIR/www;
        client_max_body_size 0;
        location /dav/ {
            dav_methods PUT DELETE MKCOL COPY MOVE;
            dav_ext_methods PROPFIND OPTIONS;
            create_full_put_path off;
            dav_access user:rw group:rw all:r;
            $AUTH_CONF
        }
    }
}
EOF
    } >"$DIR/nginx.conf"
    # -e: the error log before the configuration is read stays in DIR too.
    nginx -p "$DIR/" -c "$DIR/nginx.conf" -e "$DIR/error.log" &
}

start_with_retries "$DIR" launch
