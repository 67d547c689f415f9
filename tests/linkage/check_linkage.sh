#!/bin/sh
# Proves the shared object's linkage: it needs nothing but libc and libdl at
# load time, exports only names from the export list, each at the version
# node the list puts it under (a line "KOLV_1.x:" opens a node),
# imports only functions of the allow-list, carries no C++ runtime and no
# dynamic initialiser. It reads the ELF file alone (readelf), so it judges
# cross builds too, 32-bit or 64-bit, glibc, musl or bionic.
#   check_linkage.sh LIBRARY EXPORTS_LIST IMPORTS_LIST [--all]
#                    [--page-align BYTES] [--hash-both]
# --all: every listed name must be exported. --page-align: every LOAD segment
# is aligned to at least BYTES. --hash-both: DT_HASH and DT_GNU_HASH present.
set -eu
so=$1 list=$2 allow=$3
shift 3
all=0 page_align=0 hash_both=0
while [ $# -gt 0 ]; do
  case $1 in
    --all) all=1 ;;
    --page-align) page_align=$2; shift ;;
    --hash-both) hash_both=1 ;;
    *) echo "check_linkage.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
fail=0
say() { echo "linkage: $*"; fail=1; }

needed=$(readelf -d "$so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for lib in $needed; do
  case $lib in libc.so|libc.so.*|libdl.so|libdl.so.*) ;; *) say "extra NEEDED entry $lib" ;; esac
done

# The list as "name@@NODE" lines.
wanted=$(awk '/^KOLV_[0-9A-Z_.]+:$/ { node = substr($0, 1, length($0) - 1); next }
  NF { print $1 "@@" node }' "$list" | sort -u)
nodes=$(sed -n 's/^\(KOLV_[0-9A-Z_.]*\):$/\1/p' "$list")

# Defined dynamic symbols as name@@VERSION (each version node itself is an
# absolute symbol named after it and is skipped, once checked).
defined=$(readelf --dyn-syms -W "$so" | awk '$7 != "UND" && $5 != "LOCAL" && NR > 3 { print $8 }' \
  | sort -u)
exported=$(echo "$defined" | grep -v '^KOLV_[0-9A-Z_.]*$' || true)
for node in $nodes; do
  echo "$defined" | grep -qx "$node" || say "no version node $node"
done
for sym in $exported; do
  name=${sym%%@*}
  echo "$wanted" | grep -qx "$sym" && continue
  if echo "$wanted" | grep -q "^$name@@"; then
    say "$sym is not at $(echo "$wanted" | sed -n "s/^$name@@//p")"
  else
    say "$name is exported but not in the export list"
  fi
done

# Each node after the first inherits the one before it.
prev=
for node in $nodes; do
  if [ -n "$prev" ]; then
    readelf -V -W "$so" | awk -v n="$node" -v p="$prev" '
      $0 ~ "Name: " n "$" { want = 1; next }
      want && $0 ~ "Parent 1: " p "$" { found = 1 }
      want && $0 !~ "Parent" { want = 0 }
      END { exit found ? 0 : 1 }' || say "version node $node does not inherit $prev"
  fi
  prev=$node
done

if [ $all -eq 1 ]; then
  for sym in $wanted; do
    echo "$exported" | grep -qx "$sym" || say "${sym%%@*} is listed but not exported at ${sym#*@@}"
  done
fi

# Imports: names of the allow-list, whatever version (if any) the C library
# gives them. On 32-bit glibc a function with a large-file twin must come as
# the twin (fopen64, not fopen), or files stop at 2 GiB.
class=$(readelf -h "$so" | sed -n 's/^ *Class: *//p')
allowed=$(sed 's/#.*//' "$allow" | tr -s ' \t' '\n\n' | sed '/^$/d')
undefined=$(readelf --dyn-syms -W "$so" | awk '$7 == "UND" && NR > 3 { print $8 }' | sed '/^$/d')
for sym in $undefined; do
  name=${sym%%@*}
  echo "$allowed" | grep -qx "$name" || say "imports $sym, which is not in $(basename "$allow")"
  if [ "$class" = ELF32 ]; then
    case $sym in
      fopen@GLIBC_*|freopen@GLIBC_*|tmpfile@GLIBC_*|open@GLIBC_*|openat@GLIBC_*|creat@GLIBC_*|\
      lseek@GLIBC_*|fseeko@GLIBC_*|ftello@GLIBC_*|fgetpos@GLIBC_*|fsetpos@GLIBC_*|\
      stat@GLIBC_*|fstat@GLIBC_*|lstat@GLIBC_*|fstatat@GLIBC_*|truncate@GLIBC_*|\
      ftruncate@GLIBC_*|mmap@GLIBC_*|pread@GLIBC_*|pwrite@GLIBC_*|readdir@GLIBC_*)
        say "imports $sym without large-file support (build with _FILE_OFFSET_BITS=64)" ;;
    esac
  fi
done

if [ "$page_align" -gt 0 ]; then
  for align in $(readelf -lW "$so" | awk '$1 == "LOAD" { print $NF }'); do
    [ $((align)) -ge "$page_align" ] || say "a LOAD segment is aligned to $align, below $page_align"
  done
fi
if [ $hash_both -eq 1 ]; then
  readelf -d "$so" | grep -q '(HASH)' || say "no DT_HASH (loaders before Android 6.0 need it)"
  readelf -d "$so" | grep -q '(GNU_HASH)' || say "no DT_GNU_HASH"
fi

# Loading initialises nothing but static data: no C++ static initialiser,
# and .init_array holds at most the compiler's own frame_dummy entry (one
# pointer, 4 or 8 bytes).
if readelf -sW "$so" | grep -q '_GLOBAL__sub_I'; then
  say "a global has a dynamic initialiser ($(readelf -sW "$so" | grep -o '_GLOBAL__sub_I[^ ]*' | head -n 1))"
fi
pointer=8
[ "$class" = ELF32 ] && pointer=4
init_hex=$(readelf -S -W "$so" | sed -n 's/.*\] \.init_array *[A-Z_]* *[0-9a-f]* [0-9a-f]* \([0-9a-f]*\) .*/\1/p')
init_size=$((0x${init_hex:-0}))
if [ "$init_size" -gt "$pointer" ]; then
  say ".init_array has $((init_size / pointer)) entries; only frame_dummy is expected"
fi

if [ $fail -ne 0 ]; then
  exit 1
fi
echo "linkage: ok ($class, $(echo "$exported" | wc -l) exports, $(echo "$undefined" | wc -l) imports," \
  "NEEDED: $(echo $needed))"
