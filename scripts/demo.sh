#!/bin/sh
# The main job: builds the library and its command-line tool kolv, then shows
# the library at work: a listing, a stat, a ranged read and a stream URL.
#
#   sh scripts/demo.sh                    against the tool's built-in sample
#   sh scripts/demo.sh URL [--user NAME]  against a real WebDAV server; the
#                                         password comes from KOLV_PASSWORD
set -eu
cd "$(dirname "$0")/.."
usage="usage: sh scripts/demo.sh [URL [--user NAME]]"
user=
if [ $# -gt 0 ]; then
  export KOLV_SERVER="$1"
  shift
  if [ $# -gt 0 ]; then
    [ $# -eq 2 ] && [ "$1" = --user ] || { echo "$usage" >&2; exit 1; }
    user=$2
  fi
else
  unset KOLV_SERVER || true
fi

sh scripts/build.sh demo >/dev/null
kolv=./build/tools/kolv/kolv
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
echo "kolv $("$kolv" --version | sed 's/^kolv //')"
echo "server: ${KOLV_SERVER:-the built-in sample media folder}${user:+, user $user}"

# Shows the command as typed (quoted where the shell needs it) and runs it
# with the user name, its output kept in $tmp/out. The demo-mode notice is
# shown once, not for every command.
notice=once
run() {
  printf '\n$ kolv'
  for a in "$@"; do
    case $a in
      *[!A-Za-z0-9_./:=-]*) printf " '%s'" "$a" ;;
      *) printf ' %s' "$a" ;;
    esac
  done
  echo
  status=0
  "$kolv" ${user:+--user "$user"} "$@" >"$tmp/out" 2>"$tmp/err" || status=$?
  if [ -n "$notice" ]; then
    cat "$tmp/err" >&2
    notice=
  else
    grep -v '^kolv: demo mode' "$tmp/err" >&2 || true
  fi
  return $status
}

# The name column of the first file, or folder, row of a listing table.
first_file() { sed -n -E 's/^file +[0-9?]+  .{16}  //p' "$1" | head -n 1; }
first_folder() { sed -n -E 's/^dir +- +.{16}  (.*)\/$/\1/p' "$1" | head -n 1; }

run list /
cat "$tmp/out"
file=$(first_file "$tmp/out")
folder=$(first_folder "$tmp/out")
if [ -n "$folder" ]; then
  run list "/$folder"
  cat "$tmp/out"
  inner=$(first_file "$tmp/out")
  [ -z "$inner" ] || file="$folder/$inner"
fi
if [ -z "$file" ]; then
  echo "no file in / or /$folder to read"
  exit 0
fi
run stat "/$file"
cat "$tmp/out"
run cat --range 0-31 "/$file"
od -A d -t x1 "$tmp/out"
run tovel stream-url "/$file"
cat "$tmp/out"
