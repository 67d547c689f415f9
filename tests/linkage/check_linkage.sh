#!/bin/sh
# Proves the shared object's linkage: it needs nothing but libc and libdl at
# load time, exports only names from the export list, each at KOLV_1.1, and
# carries no C++ runtime. With --all every listed name must be exported.
#   check_linkage.sh LIBRARY EXPORTS_LIST [--all]
set -eu
so=$1 list=$2 mode=${3:-}
fail=0
say() { echo "linkage: $*"; fail=1; }

needed=$(readelf -d "$so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for lib in $needed; do
  case $lib in libc.so.*|libdl.so.*) ;; *) say "extra NEEDED entry $lib" ;; esac
done

# Defined dynamic symbols as name@@VERSION (the version node itself is an
# absolute symbol named after it and is skipped).
exported=$(readelf --dyn-syms -W "$so" | awk '$7 != "UND" && $5 != "LOCAL" && NR > 3 { print $8 }' \
  | grep -v '^KOLV_1\.1$' | sort -u)
for sym in $exported; do
  name=${sym%%@*}
  case $sym in *@@KOLV_1.1) ;; *) say "$sym is not at KOLV_1.1" ;; esac
  grep -qx "$name" "$list" || say "$name is exported but not in the export list"
done

if [ "$mode" = "--all" ]; then
  while read -r name; do
    [ -n "$name" ] || continue
    echo "$exported" | grep -qx "$name@@KOLV_1.1" || say "$name is listed but not exported"
  done < "$list"
fi

undefined=$(readelf --dyn-syms -W "$so" | awk '$7 == "UND" && NR > 3 { print $8 }' | sed '/^$/d')
for sym in $undefined; do
  case $sym in
    *@GLIBC_*) ;;
    __gmon_start__|_ITM_*|__cxa_finalize*) ;;
    *) say "undefined symbol $sym does not come from libc" ;;
  esac
done

# Loading initialises nothing but static data: no C++ static initialiser,
# and .init_array holds only the compiler's own frame_dummy entry.
if nm -a "$so" 2>/dev/null | grep -q '_GLOBAL__sub_I'; then
  say "a global has a dynamic initialiser ($(nm -a "$so" | grep '_GLOBAL__sub_I' | head -n 1))"
fi
init_hex=$(readelf -S -W "$so" | sed -n 's/.*\] \.init_array *[A-Z_]* *[0-9a-f]* [0-9a-f]* \([0-9a-f]*\) .*/\1/p')
init_size=$((0x${init_hex:-0}))
if [ "$init_size" -gt 8 ]; then
  say ".init_array has $((init_size / 8)) entries; only frame_dummy is expected"
fi

if [ $fail -ne 0 ]; then
  exit 1
fi
echo "linkage: ok ($(echo "$exported" | wc -l) exports, NEEDED: $(echo $needed))"
