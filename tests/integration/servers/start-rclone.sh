#!/bin/sh
# Starts `rclone serve webdav` over DIR/www/dav on 127.0.0.1 and a free port,
# with its configuration and cache inside DIR (the user's rclone
# configuration is never read). Prints the base URL.
#
#   start-rclone.sh DIR [--auth none|basic] [--port PORT|LOW-HIGH]
#
# --auth basic protects the server for DAV_USER / DAV_PASSWORD (default dav /
# dav-secret). Stop the server with stop.sh DIR.
set -u
SCRIPT_NAME=start-rclone.sh
. "$(dirname "$0")/common.sh"

need_program rclone rclone

read_dir_and_auth "$@"

prepare_dir "$DIR"
mkdir -p "$DIR/cache"
: >"$DIR/rclone.conf"
write_password_files "$DIR"

launch() {
    set -- --addr "127.0.0.1:$1"
    [ "$AUTH" = basic ] && set -- "$@" --htpasswd "$DIR/htpasswd" --realm "$DAV_REALM"
    rclone serve webdav "$DIR/www/dav" "$@" --baseurl /dav \
        --config "$DIR/rclone.conf" --cache-dir "$DIR/cache" &
}

start_with_retries "$DIR" launch
