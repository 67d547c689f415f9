#!/bin/sh
# Starts Apache httpd with mod_dav on 127.0.0.1 and a free port, with its
# configuration, logs, pid file and WebDAV tree inside DIR (the system's
# Apache configuration and service are never touched). Prints the base URL.
#
#   start-apache.sh DIR [--auth none|basic|digest] [--include FILE]
#                       [--tls CERTDIR [--cert NAME]] [--http2]
#                       [--port PORT|LOW-HIGH] [--workers N]
#
# --auth protects /dav/ with Basic or Digest authentication for DAV_USER and
# DAV_PASSWORD (default dav / dav-secret, realm DAV_REALM, default "dav");
# DIR/htpasswd and DIR/htdigest are written in any case so that an included
# file may use them. --include appends FILE to the configuration. --tls
# serves https with CERTDIR/NAME.pem and .key, as written by
# tests/support/servers/make-certs.sh (NAME server by default, or
# wrong-name, expired, self-signed); --http2 offers HTTP/2 on it too. Each
# access log line ends with the client's port (one per connection, conn=)
# and the number of requests before it on that connection (keepalive=), over
# TLS also the protocol and whether the session was Initial or Resumed.
# --workers starts N child processes of 25 threads each (1 to 64, default
# 1). Stop the server with stop.sh DIR.
set -u
SCRIPT_NAME=start-apache.sh
. "$(dirname "$0")/common.sh"

MODULES=/usr/lib/apache2/modules
need_program apache2 apache2
need_file "$MODULES/mod_dav_fs.so" apache2

DIR=${1:-}
[ -n "$DIR" ] || fail "usage: $SCRIPT_NAME DIR [--auth none|basic|digest] [--include FILE] [--tls CERTDIR [--cert NAME]] [--http2] [--port PORT|LOW-HIGH] [--workers N]"
shift
AUTH=none
INCLUDE=
CERT_DIR=
CERT=server
HTTP2=
while [ $# -gt 0 ]; do
    case "$1" in
        --auth) AUTH=${2:-}; shift 2 || fail "--auth needs a value" ;;
        --include) INCLUDE=${2:-}; shift 2 || fail "--include needs a file" ;;
        --tls) CERT_DIR=${2:-}; shift 2 || fail "--tls needs a directory" ;;
        --cert) CERT=${2:-}; shift 2 || fail "--cert needs a name" ;;
        --http2) HTTP2=1; shift ;;
        --port) set_ports "${2:-}"; shift 2 || fail "--port needs a value" ;;
        --workers) set_workers "${2:-}"; shift 2 || fail "--workers needs a value" ;;
        *) fail "unknown argument $1" ;;
    esac
done
DIR=$(absolute_dir "$DIR") || exit 1
case "$AUTH" in
    none) AUTH_CONF= ;;
    basic) AUTH_CONF="AuthType Basic
    AuthName \"$DAV_REALM\"
    AuthBasicProvider file
    AuthUserFile $DIR/htpasswd
    Require valid-user" ;;
    digest) AUTH_CONF="AuthType Digest
    AuthName \"$DAV_REALM\"
    AuthDigestProvider file
    AuthUserFile $DIR/htdigest
    Require valid-user" ;;
    *) fail "--auth takes none, basic or digest" ;;
esac
[ -z "$INCLUDE" ] || [ -r "$INCLUDE" ] || fail "cannot read $INCLUDE"
if [ -n "$CERT_DIR" ]; then
    need_file "$MODULES/mod_ssl.so" apache2
    use_certificate "$CERT_DIR" "$CERT"
elif [ -n "$HTTP2" ]; then
    fail "--http2 needs --tls"
fi

prepare_dir "$DIR"
mkdir -p "$DIR/run"
give_to_worker "$DIR/lock"
write_password_files "$DIR"

launch() {
    {
        echo "ServerRoot $DIR"
        echo "Listen 127.0.0.1:$1"
        echo "ServerName 127.0.0.1"
        echo "PidFile $DIR/run/apache.pid"
        echo "DefaultRuntimeDir $DIR/run"
        echo "ErrorLog $DIR/error.log"
        echo "LogLevel warn"
        for m in mpm_event authz_core authz_host authz_user authn_core authn_file \
                 auth_basic auth_digest alias dir mime dav dav_fs; do
            echo "LoadModule ${m}_module $MODULES/mod_$m.so"
        done
        LOG_TLS=
        if [ -n "$CERT_DIR" ]; then
            echo "LoadModule socache_shmcb_module $MODULES/mod_socache_shmcb.so"
            echo "LoadModule ssl_module $MODULES/mod_ssl.so"
            echo "SSLEngine on"
            echo "SSLCertificateFile $CERT_FILE"
            echo "SSLCertificateKeyFile $KEY_FILE"
            echo "SSLSessionCache shmcb:$DIR/run/tls_cache(512000)"
            LOG_TLS=' tls=%{SSL_PROTOCOL}x session=%{SSL_SESSION_RESUMED}x'
        fi
        if [ -n "$HTTP2" ]; then
            echo "LoadModule http2_module $MODULES/mod_http2.so"
            echo "Protocols h2 http/1.1"
        fi
        if is_root; then
            echo "User $WORKER_USER"
            echo "Group $WORKER_GROUP"
        fi
        cat <<EOF
StartServers $WORKERS
ServerLimit $((WORKERS + 1))
ThreadsPerChild 25
MaxRequestWorkers $(((WORKERS + 1) * 25))
KeepAlive On
Timeout 30
TypesConfig /etc/mime.types
LogFormat "%h \"%r\" %>s %b conn=%{remote}p keepalive=%k$LOG_TLS" short
CustomLog $DIR/access.log short
DocumentRoot $DIR/www
DavLockDB $DIR/lock/DavLock
<Directory />
    AllowOverride None
    Require all denied
</Directory>
<Directory $DIR/www>
    Require all granted
</Directory>
<Directory $DIR/www/dav>
    Dav On
    $AUTH_CONF
</Directory>
EOF
        [ -z "$INCLUDE" ] || cat "$INCLUDE"
    } >"$DIR/apache.conf"
    apache2 -d "$DIR" -f "$DIR/apache.conf" -D FOREGROUND &
}

start_with_retries "$DIR" launch
