#!/bin/sh
# Starts SabreDAV over DIR/www/dav with PHP's built-in web server on
# 127.0.0.1 and a free port, everything inside DIR (no system web server or
# PHP configuration is touched). Prints the base URL.
#
#   start-sabredav.sh DIR [--auth none|basic] [--port PORT|LOW-HIGH]
#
# --auth basic protects /dav/ for DAV_USER / DAV_PASSWORD (default dav /
# dav-secret). Stop the server with stop.sh DIR.
set -u
SCRIPT_NAME=start-sabredav.sh
. "$(dirname "$0")/common.sh"

need_program php php-cli
need_file /usr/share/php/Sabre/autoload.php php-sabre-dav

read_dir_and_auth "$@"

prepare_dir "$DIR"
# The credentials reach PHP through a file only the server's user reads.
umask 077
printf '%s\n%s\n' "$DAV_USER" "$DAV_PASSWORD" >"$DIR/credentials"
umask 022

cat >"$DIR/server.php" <<EOF
<?php
require_once 'Sabre/autoload.php';

class FileBasicAuth extends Sabre\DAV\Auth\Backend\AbstractBasic {
    protected function validateUserPass(\$username, \$password) {
        \$lines = file('$DIR/credentials', FILE_IGNORE_NEW_LINES);
        return \$lines !== false && count(\$lines) >= 2 &&
               hash_equals(\$lines[0], \$username) && hash_equals(\$lines[1], \$password);
    }
}

\$server = new Sabre\DAV\Server(new Sabre\DAV\FS\Directory('$DIR/www/dav'));
\$server->setBaseUri('/dav/');
if ('$AUTH' === 'basic')
    \$server->addPlugin(new Sabre\DAV\Auth\Plugin(new FileBasicAuth(), '$DAV_REALM'));
\$server->exec();
EOF

launch() {
    # One process, no PHP_CLI_SERVER_WORKERS: workers would outlive the
    # server that stop.sh ends. It answers one connection at a time and
    # closes each after its answer, so parallel requests only queue.
    php -d display_errors=stderr -S "127.0.0.1:$1" "$DIR/server.php" &
}

start_with_retries "$DIR" launch
