#!/usr/bin/env bash
# Fails when a firmware core file (src/ outside src/platform/host/) includes a
# header that an MCU build does not have: OS headers, iostreams, threads,
# containers that allocate, or the host board's own headers. The ports' shared
# code in src/platform/port/ is held to the same rules; the rest of the core
# does not include it (the SDK brings its own).
set -u
src=${1:?usage: check-core-includes.sh SRC_DIR}
allowed='^(cstdint|cstddef|cstring|cstdio|cstdarg|cstdlib|climits|atomic|array|type_traits|new|utility|limits|algorithm|iterator|initializer_list)$'
status=0
while IFS= read -r -d '' file; do
  case "$file" in */platform/host/*) continue ;; esac
  while IFS= read -r line; do
    num=${line%%:*}
    text=${line#*:}
    if [[ $text =~ \#[[:space:]]*include[[:space:]]*\<([^>]+)\> ]]; then
      header=${BASH_REMATCH[1]}
      if ! [[ $header =~ $allowed ]]; then
        echo "$file:$num: core includes <$header>, which the MCU build does not provide" >&2
        status=1
      fi
    elif [[ $text =~ \#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
      header=${BASH_REMATCH[1]}
      if [[ $header == platform/host/* || $header == */host/* ]]; then
        echo "$file:$num: core includes the host board header \"$header\"" >&2
        status=1
      elif [[ $header == platform/port/* && $file != */platform/port/* ]]; then
        echo "$file:$num: core includes the ports' header \"$header\"" >&2
        status=1
      fi
    fi
  done < <(grep -n -E '^[[:space:]]*#[[:space:]]*include' "$file")
done < <(find "$src" -type f \( -name '*.cpp' -o -name '*.h' \) -print0)
exit $status
