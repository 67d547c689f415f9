#!/bin/sh
# Checks that every C++ file of src/, transport/, core/, engine/ and tools/
# is formatted as the root .clang-format says; lists the files that are not
# and exits non-zero. Mend them with: sh scripts/check-format.sh --fix
set -eu
cd "$(dirname "$0")/.."
format=${CLANG_FORMAT:-clang-format-14}
files=$(git ls-files 'src/*.cpp' 'src/*.h' 'transport/*.cpp' 'transport/*.h' \
    'core/*.cpp' 'core/*.h' 'engine/*.cpp' 'engine/*.h' 'tools/*.cpp' 'tools/*.h')
if [ "${1:-}" = "--fix" ]; then
    # shellcheck disable=SC2086
    "$format" -i $files
    exit 0
fi
# shellcheck disable=SC2086
"$format" --dry-run -Werror $files
echo "format: $(echo "$files" | wc -l) files as .clang-format says"
