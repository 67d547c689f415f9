#!/bin/sh
# Starts Apache httpd with mod_dav on 127.0.0.1 and a free port, with its
# configuration, logs, pid file and WebDAV tree inside DIR (the system's
# Apache configuration and service are never touched). Prints the base URL.
#
#   start-apache.sh DIR [--auth none|basic|digest] [--include FILE]
#
# --auth protects /dav/ with Basic or Digest authentication for DAV_USER and
# DAV_PASSWORD (default dav / dav-secret, realm DAV_REALM, default "dav");
# DIR/htpasswd and DIR/htdigest are written in any case so that an included
# file may use them. --include appends FILE to the configuration. Stop the
# server with stop.sh DIR.
set -u
SCRIPT_NAME=start-apache.sh
. "$(dirname "$0")/common.sh"

MODULES=/usr/lib/apache2/modules
need_program apache2 apache2
need_file "$MODULES/mod_dav_fs.so" apache2

DIR=${1:-}
[ -n "$DIR" ] || fail "usage: $SCRIPT_NAME DIR [--auth none|basic|digest] [--include FILE]"
shift
AUTH=none
INCLUDE=
while [ $# -gt 0 ]; do
    case "$1" in
        --auth) AUTH=${2:-}; shift 2 || fail "--auth needs a value" ;;
        --include) INCLUDE=${2:-}; shift 2 || fail "--include needs a file" ;;
        *) fail "unknown argument $1" ;;
    esac
done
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

DIR=$(cd "$(dirname "$DIR")" && pwd)/$(basename "$DIR")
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
        if is_root; then
            echo "User $WORKER_USER"
            echo "Group $WORKER_GROUP"
        fi
        cat <<EOF
StartServers 1
ServerLimit 2
ThreadsPerChild 25
MaxRequestWorkers 50
KeepAlive On
Timeout 30
TypesConfig /etc/mime.types
LogFormat "%h \"%r\" %>s %b" short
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
