#!/bin/sh
# Writes a private certificate authority and certificates signed by it, for
# HTTPS servers on loopback:
#
#   make-certs.sh DIR
#
#   DIR/ca.pem, ca.key                   the authority (clients trust ca.pem)
#   DIR/server.pem, server.key           for 127.0.0.1, ::1 and localhost
#   DIR/wrong-name.pem, wrong-name.key   signed by the authority, for another name
#   DIR/expired.pem, expired.key         signed by the authority, expired in 2020
#   DIR/self-signed.pem, self-signed.key for the loopback names, signed by itself
#
# Keys are P-256 (fast to make). Nothing is asked. A DIR that already holds a
# complete set whose server certificate is valid for another day is left as it
# is, so tests can call this every time; two calls at once take turns.
set -eu
SCRIPT_NAME=make-certs.sh

fail() {
    echo "$SCRIPT_NAME: $*" >&2
    exit 1
}

DIR=${1:-}
[ -n "$DIR" ] && [ $# -eq 1 ] || fail "usage: $SCRIPT_NAME DIR"
command -v openssl >/dev/null 2>&1 || fail "openssl not found; install the Debian package openssl"
mkdir -p "$DIR" || fail "cannot create $DIR"
DIR=$(cd "$DIR" && pwd)

NAMES="ca server wrong-name expired self-signed"
LOOPBACK_SAN="IP:127.0.0.1,IP:::1,DNS:localhost"

complete() {
    for n in $NAMES; do
        [ -s "$DIR/$n.pem" ] && [ -s "$DIR/$n.key" ] || return 1
    done
    openssl verify -CAfile "$DIR/ca.pem" "$DIR/server.pem" >/dev/null 2>&1 &&
        openssl x509 -checkend 86400 -noout -in "$DIR/server.pem" >/dev/null 2>&1
}

new_key() {
    openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null ||
        fail "cannot make a key"
}

# leaf_ext FILE SAN: the extensions of a server certificate.
leaf_ext() {
    cat >"$1" <<EOF
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = $2
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EOF
}

# A minimal configuration of our own, so that nothing depends on the
# system's openssl.cnf; "ca" signs the expired certificate, the only way to
# set validity dates in the past.
write_config() {
    mkdir -p "$1/db"
    : >"$1/db/index"
    echo 01 >"$1/db/serial"
    cat >"$1/openssl.cnf" <<EOF
[ req ]
distinguished_name = dn
prompt = no
[ dn ]
CN = unused
[ ca_ext ]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[ self_ext ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = $LOOPBACK_SAN
[ ca ]
default_ca = test_ca
[ test_ca ]
database = $1/db/index
serial = $1/db/serial
new_certs_dir = $1/db
default_md = sha256
policy = any
unique_subject = no
[ any ]
commonName = supplied
EOF
}

generate() {
    work=$1
    write_config "$work"
    cnf=$work/openssl.cnf

    new_key "$work/ca.key"
    openssl req -config "$cnf" -new -x509 -key "$work/ca.key" -subj "/CN=kolv test CA" \
        -days 3650 -extensions ca_ext -out "$work/ca.pem" 2>/dev/null || fail "cannot make the CA"

    # sign NAME CN SAN: a certificate of the CA for the name, valid ten years.
    sign() {
        new_key "$work/$1.key"
        leaf_ext "$work/$1.ext" "$3"
        openssl req -config "$cnf" -new -key "$work/$1.key" -subj "/CN=$2" -out "$work/$1.csr" \
            2>/dev/null || fail "cannot make the request for $1"
        openssl x509 -req -in "$work/$1.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
            -set_serial "0x$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')" -days 3650 \
            -extfile "$work/$1.ext" -out "$work/$1.pem" 2>/dev/null || fail "cannot sign $1"
    }
    sign server 127.0.0.1 "$LOOPBACK_SAN"
    sign wrong-name wrong-name.invalid "DNS:wrong-name.invalid"

    new_key "$work/expired.key"
    leaf_ext "$work/expired.ext" "$LOOPBACK_SAN"
    openssl req -config "$cnf" -new -key "$work/expired.key" -subj "/CN=127.0.0.1" \
        -out "$work/expired.csr" 2>/dev/null || fail "cannot make the request for expired"
    openssl ca -config "$cnf" -batch -notext -cert "$work/ca.pem" -keyfile "$work/ca.key" \
        -startdate 20200101000000Z -enddate 20200201000000Z -extfile "$work/expired.ext" \
        -in "$work/expired.csr" -out "$work/expired.pem" >/dev/null 2>&1 ||
        fail "cannot sign expired"

    new_key "$work/self-signed.key"
    openssl req -config "$cnf" -new -x509 -key "$work/self-signed.key" -subj "/CN=127.0.0.1" \
        -days 3650 -extensions self_ext -out "$work/self-signed.pem" 2>/dev/null ||
        fail "cannot make self-signed"
}

# The lock is held until this shell ends.
exec 8>"$DIR/.lock"
flock 8 || fail "cannot lock $DIR"
complete && exit 0

work=$(mktemp -d "$DIR/.new.XXXXXX") || fail "cannot write in $DIR"
trap 'rm -rf "$work"' EXIT
generate "$work"
# The keys stay readable for servers whose workers run as another user: they
# protect nothing but loopback tests.
for n in $NAMES; do
    chmod 0644 "$work/$n.pem" "$work/$n.key"
    mv -f "$work/$n.key" "$DIR/$n.key"
    mv -f "$work/$n.pem" "$DIR/$n.pem"
done
complete || fail "the certificates written in $DIR do not verify"
