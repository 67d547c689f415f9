#!/bin/sh
# Starts the Node.js package webdav-server (2.x) over DIR/www/dav on
# 127.0.0.1 and a free port, its script and logs inside DIR. Prints the base
# URL.
#
#   start-webdav-server.sh DIR --auth basic|digest [--port PORT|LOW-HIGH]
#
# The package is installed with npm into WEBDAV_SERVER_PREFIX (the tests set
# it to a folder of the build tree; default DIR/npm) the first time, under a
# lock so that set-ups starting at once install it only once. The server
# always asks for DAV_USER / DAV_PASSWORD (default dav / dav-secret), with
# Basic or Digest authentication, realm DAV_REALM. Stop it with stop.sh DIR.
set -u
SCRIPT_NAME=start-webdav-server.sh
. "$(dirname "$0")/common.sh"

need_program node nodejs
need_program npm npm
need_program flock util-linux

read_dir_auth_port "basic|digest" "" "$@"
case "$AUTH" in
    basic) AUTH_CLASS=HTTPBasicAuthentication ;;
    *) AUTH_CLASS=HTTPDigestAuthentication ;;
esac

prepare_dir "$DIR"
PREFIX=${WEBDAV_SERVER_PREFIX:-$DIR/npm}
mkdir -p "$PREFIX" || fail "cannot create $PREFIX"
PREFIX=$(cd "$PREFIX" && pwd)
if [ ! -f "$PREFIX/node_modules/webdav-server/package.json" ]; then
    (
        flock 8
        [ -f "$PREFIX/node_modules/webdav-server/package.json" ] ||
            npm install --prefix "$PREFIX" --no-audit --no-fund --loglevel=error \
                webdav-server@2 >>"$DIR/npm.log" 2>&1
    ) 8>"$PREFIX/.install-lock" || fail "npm could not install webdav-server (see $DIR/npm.log)"
fi

# The credentials reach the script through a file only the server's user reads.
umask 077
printf '%s\n%s\n' "$DAV_USER" "$DAV_PASSWORD" >"$DIR/credentials"
umask 022

cat >"$DIR/server.js" <<EOF
'use strict';
const fs = require('fs');
const webdav = require('$PREFIX/node_modules/webdav-server').v2;
const [user, password] = fs.readFileSync('$DIR/credentials', 'utf8').split('\n');
const users = new webdav.SimpleUserManager();
const account = users.addUser(user, password, false);
const privileges = new webdav.SimplePathPrivilegeManager();
privileges.setRights(account, '/', ['all']);
const server = new webdav.WebDAVServer({
    hostname: '127.0.0.1',
    port: Number(process.argv[2]),
    requireAuthentification: true,
    httpAuthentication: new webdav.$AUTH_CLASS(users, '$DAV_REALM'),
    privilegeManager: privileges,
});
server.setFileSystem('/dav', new webdav.PhysicalFileSystem('$DIR/www/dav'), (ok) => {
    if (!ok) {
        console.error('cannot mount $DIR/www/dav');
        process.exit(1);
    }
    server.start(() => console.log('listening on ' + process.argv[2]));
});
EOF

launch() {
    node "$DIR/server.js" "$1" &
}

start_with_retries "$DIR" launch
