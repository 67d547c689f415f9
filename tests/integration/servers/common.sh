# Helpers shared by the start-*.sh scripts; sourced, not run.
#
# Every server is laid out the same way inside the caller's directory DIR:
#   DIR/www/dav/    the WebDAV tree, served as http://127.0.0.1:PORT/dav/
#   DIR/server.pid  the process that stop.sh ends
#   DIR/server.log  whatever the server printed
#   DIR/port        the port it listens on
# The port is a free one of --port PORT or --port LOW-HIGH (every script
# takes it), else of DAV_PORT (a port or a range), else of 20000-32767.
# Running as root, the servers' workers drop to nobody:nogroup, so the tree
# and the directory itself are made reachable and writable for that user.

DAV_USER=${DAV_USER:-dav}
DAV_PASSWORD=${DAV_PASSWORD:-dav-secret}
DAV_REALM=${DAV_REALM:-dav}
WORKER_USER=nobody
WORKER_GROUP=nogroup

fail() {
    echo "$SCRIPT_NAME: $*" >&2
    exit 1
}

need_program() {
    command -v "$1" >/dev/null 2>&1 || fail "$1 not found; install the Debian package $2"
}

need_file() {
    [ -e "$1" ] || fail "$1 not found; install the Debian package $2"
}

is_root() {
    [ "$(id -u)" -eq 0 ]
}

# prepare_dir DIR: creates the layout and refuses a directory that already
# runs a server (its pid file would be overwritten and that server orphaned).
prepare_dir() {
    [ -n "$1" ] || fail "usage: $SCRIPT_NAME DIR"
    mkdir -p "$1/www/dav" || fail "cannot create $1"
    if [ -s "$1/server.pid" ] && process_alive "$(cat "$1/server.pid")"; then
        fail "$1 already runs a server (pid $(cat "$1/server.pid")); stop it first"
    fi
    rm -f "$1/server.pid" "$1/port"
    if is_root; then
        chmod 0755 "$1" "$1/www"
        chown -R "$WORKER_USER:$WORKER_GROUP" "$1/www/dav"
    fi
}

# give_to_worker PATH...: lets the dropped-privilege workers write there.
give_to_worker() {
    mkdir -p "$@"
    if is_root; then
        chown -R "$WORKER_USER:$WORKER_GROUP" "$@"
    fi
}

# process_alive PID: true while PID exists and is not a zombie.
process_alive() {
    [ -n "$1" ] && [ -r "/proc/$1/stat" ] || return 1
    state=$(sed 's/.*) //' "/proc/$1/stat" | cut -c1)
    [ "$state" != "Z" ]
}

# listening_inodes PORT: socket inodes that listen on PORT (IPv4 or IPv6).
listening_inodes() {
    hex=$(printf '%04X' "$1")
    cat /proc/net/tcp /proc/net/tcp6 2>/dev/null |
        awk -v p=":$hex" '$4 == "0A" && substr($2, length($2) - 4) == p { print $10 }'
}

# owns_listener PID PORT: true when PID itself holds the socket that listens
# on PORT, so a server of somebody else on the same port is never mistaken
# for ours.
owns_listener() {
    for inode in $(listening_inodes "$2"); do
        ls -l "/proc/$1/fd" 2>/dev/null | grep -q "socket:\[$inode\]" && return 0
    done
    return 1
}

# absolute_dir DIR: DIR as an absolute path, made when missing, so that
# nothing written from it into a configuration is relative to whatever
# directory the server runs in.
absolute_dir() {
    mkdir -p "$1" 2>/dev/null && (cd "$1" && pwd) || fail "cannot create $1"
}

# set_ports PORTS: the port (N) or the range of ports (LOW-HIGH) a server
# may listen on, into PORT_LOW and PORT_HIGH. By default DAV_PORT, else
# 20000-32767: below the kernel's range for outgoing connections, so that
# no client's port is taken.
set_ports() {
    case "$1" in
        '' | *[!0-9-]* | 0* | *-*-* | -* | *- | *-0*)
            fail "--port takes a port or a range LOW-HIGH, not '$1'" ;;
        *-*) PORT_LOW=${1%-*} PORT_HIGH=${1#*-} ;;
        *) PORT_LOW=$1 PORT_HIGH=$1 ;;
    esac
    [ "$PORT_HIGH" -le 65535 ] && [ "$PORT_LOW" -le "$PORT_HIGH" ] ||
        fail "--port takes ports from 1 to 65535, the lower first, not '$1'"
}
set_ports "${DAV_PORT:-20000-32767}"

# set_workers N: the number of server processes (nginx's workers, Apache's
# child processes) into WORKERS, 1 to 64. One by default, so that what the
# tests see of a server never depends on the machine; a benchmark asks for
# more so that the server is not what it measures.
set_workers() {
    case "$1" in
        '' | *[!0-9]* | 0*) fail "--workers takes a number from 1 to 64, not '$1'" ;;
    esac
    [ "$1" -le 64 ] || fail "--workers takes a number from 1 to 64, not '$1'"
    WORKERS=$1
}
WORKERS=1

# free_port: a port of PORT_LOW-PORT_HIGH that nothing listens on now, at
# random; false when none was found.
free_port() {
    span=$((PORT_HIGH - PORT_LOW + 1))
    tried=0
    while [ $tried -lt $((span * 3 + 10)) ]; do
        n=$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')
        port=$((PORT_LOW + n % span))
        [ -z "$(listening_inodes "$port")" ] && { echo "$port"; return 0; }
        tried=$((tried + 1))
    done
    return 1
}

# wait_listening PID PORT: waits up to START_SECONDS (default 15) until PID
# listens on PORT; false as soon as it died, or when it never listened.
wait_listening() {
    i=0
    while [ $i -lt $((${START_SECONDS:-15} * 10)) ]; do
        process_alive "$1" || return 1
        owns_listener "$1" "$2" && return 0
        sleep 0.1
        i=$((i + 1))
    done
    return 1
}

# start_with_retries DIR LAUNCH: picks a free port and runs the shell function
# LAUNCH with it; LAUNCH writes the configuration and starts the server in
# the background, in the foreground mode of the server, so that $! is the
# server itself. Tries another port when the server died (another test may
# have taken the port between the check and the bind). Leaves the server's
# pid in DIR/server.pid and prints the base URL.
start_with_retries() {
    tries=0
    while [ $tries -lt 5 ]; do
        port=$(free_port) || fail "no free port in $PORT_LOW-$PORT_HIGH"
        "$2" "$port" >>"$1/server.log" 2>&1 </dev/null
        pid=$!
        if wait_listening "$pid" "$port"; then
            echo "$pid" >"$1/server.pid"
            echo "$port" >"$1/port"
            echo "${URL_SCHEME:-http}://127.0.0.1:$port/dav/"
            return 0
        fi
        # Alive but not listening in time: hung, ended here.
        if process_alive "$pid"; then
            kill -KILL "$pid" 2>/dev/null
        fi
        tries=$((tries + 1))
    done
    echo "$SCRIPT_NAME: the server did not start; last lines of $1/server.log:" >&2
    tail -n 20 "$1/server.log" >&2
    exit 1
}

# write_password_files DIR: DIR/htpasswd (Basic, apr1 hashes that Apache,
# nginx and lighttpd all read) and DIR/htdigest (Digest), both for DAV_USER
# and DAV_PASSWORD.
write_password_files() {
    need_program htpasswd apache2-utils
    # The password goes through stdin, never onto a command line.
    printf '%s\n' "$DAV_PASSWORD" | htpasswd -nim "$DAV_USER" | sed '/^$/d' >"$1/htpasswd" ||
        fail "htpasswd failed"
    ha1=$(printf '%s:%s:%s' "$DAV_USER" "$DAV_REALM" "$DAV_PASSWORD" | md5sum | cut -d' ' -f1)
    printf '%s:%s:%s\n' "$DAV_USER" "$DAV_REALM" "$ha1" >"$1/htdigest"
    chmod 0644 "$1/htpasswd" "$1/htdigest"
}

# use_certificate CERTDIR NAME: checks CERTDIR/NAME.pem and .key (written by
# tests/support/servers/make-certs.sh), sets CERT_FILE, KEY_FILE and
# URL_SCHEME=https.
use_certificate() {
    case "$2" in
        server | wrong-name | expired | self-signed) ;;
        *) fail "--cert takes server, wrong-name, expired or self-signed" ;;
    esac
    CERT_FILE=$(cd "$1" 2>/dev/null && pwd)/$2.pem
    KEY_FILE=$(dirname "$CERT_FILE")/$2.key
    [ -r "$CERT_FILE" ] && [ -r "$KEY_FILE" ] ||
        fail "no $2.pem and $2.key in $1; make them with tests/support/servers/make-certs.sh"
    URL_SCHEME=https
}

# xml_escape TEXT: TEXT with the five XML special characters escaped.
xml_escape() {
    printf '%s' "$1" | sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' \
        -e 's/"/\&quot;/g' -e "s/'/\\&apos;/g"
}

# read_dir_auth_port CHOICES DEFAULT "$@": the arguments "DIR [--auth
# CHOICES] [--port PORT|LOW-HIGH]" of a start script that takes no other
# option, into DIR (made absolute) and AUTH (DEFAULT when not given, one of
# the CHOICES "a|b|..." else).
read_dir_auth_port() {
    choices=$1 AUTH=$2
    shift 2
    DIR=${1:-}
    [ -n "$DIR" ] || fail "usage: $SCRIPT_NAME DIR [--auth $choices] [--port PORT|LOW-HIGH]"
    shift
    while [ $# -gt 0 ]; do
        case "$1" in
            --auth) AUTH=${2:-}; shift 2 || fail "--auth needs a value" ;;
            --port) set_ports "${2:-}"; shift 2 || fail "--port needs a value" ;;
            *) fail "unknown argument $1" ;;
        esac
    done
    case "|$choices|" in
        *"|$AUTH|"*) [ -n "$AUTH" ] ;;
        *) false ;;
    esac || fail "--auth takes $(echo "$choices" | sed 's/|/ or /g')"
    DIR=$(absolute_dir "$DIR") || exit 1
}

# read_dir_and_auth "$@": read_dir_auth_port for "--auth none|basic", none
# by default.
read_dir_and_auth() {
    read_dir_auth_port "none|basic" none "$@"
}
