#!/bin/sh
# Starts lighttpd with mod_webdav on 127.0.0.1 and a free port, everything
# inside DIR (the system's lighttpd configuration and service are never
# touched). Prints the base URL.
#
#   start-lighttpd.sh DIR [--auth none|basic] [--port PORT|LOW-HIGH]
#
# --auth basic protects /dav/ for DAV_USER / DAV_PASSWORD (default dav /
# dav-secret). Stop the server with stop.sh DIR.
set -u
SCRIPT_NAME=start-lighttpd.sh
. "$(dirname "$0")/common.sh"

need_program lighttpd lighttpd
need_file /usr/lib/lighttpd/mod_webdav.so lighttpd-mod-webdav

read_dir_and_auth "$@"
case "$AUTH" in
    none) AUTH_CONF= ;;
    basic) AUTH_CONF="auth.backend = \"htpasswd\"
auth.backend.htpasswd.userfile = \"$DIR/htpasswd\"
auth.require = ( \"/dav/\" => ( \"method\" => \"basic\", \"realm\" => \"$DAV_REALM\", \"require\" => \"valid-user\" ) )" ;;
    *) fail "--auth takes none or basic" ;;
esac

prepare_dir "$DIR"
mkdir -p "$DIR/run"
# lighttpd opens its error log after dropping privileges.
give_to_worker "$DIR/tmp" "$DIR/lock" "$DIR/log"
write_password_files "$DIR"

launch() {
    {
        cat <<EOF
server.modules = ( "mod_auth", "mod_authn_file", "mod_webdav", "mod_staticfile" )
server.document-root = "$DIR/www"
server.bind = "127.0.0.1"
server.port = $1
server.pid-file = "$DIR/run/lighttpd.pid"
server.errorlog = "$DIR/log/error.log"
server.upload-dirs = ( "$DIR/tmp" )
include_shell "/usr/share/lighttpd/create-mime.conf.pl"
$AUTH_CONF
\$HTTP["url"] =~ "^/dav(/|\$)" {
    webdav.activate = "enable"
    webdav.is-readonly = "disable"
    webdav.sqlite-db-name = "$DIR/lock/webdav.db"
}
EOF
        if is_root; then
            echo "server.username = \"$WORKER_USER\""
            echo "server.groupname = \"$WORKER_GROUP\""
        fi
    } >"$DIR/lighttpd.conf"
    lighttpd -D -f "$DIR/lighttpd.conf" &
}

start_with_retries "$DIR" launch
