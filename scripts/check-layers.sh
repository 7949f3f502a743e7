#!/usr/bin/env bash
# Fails when a file of the service includes from a higher layer, or from a
# folder of the same rank, or from outside the service (the client's code).
# The layers, highest first (docs/architecture.md says what each holds):
#   6 app
#   5 web
#   4 routes
#   3 http store        (neither includes the other)
#   2 conversion
#   1 codec log
#   0 metrics util
# A file may include from its own folder, from a lower rank, and the
# service's generated version header.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A rank=([app]=6 [web]=5 [routes]=4 [http]=3 [store]=3 [conversion]=2
                 [codec]=1 [log]=1 [metrics]=0 [util]=0)
failures=0
checked=0
while IFS= read -r file; do
  folder=${file#service/}
  [[ $folder == */* ]] || continue  # the generated version header's template
  folder=${folder%%/*}
  if [[ -z ${rank[$folder]+set} ]]; then
    echo "$file: service/$folder/ is in no layer; add it to scripts/check-layers.sh" >&2
    failures=$((failures + 1))
    continue
  fi
  while IFS= read -r line; do
    target=${line#*\"}
    target=${target%%\"*}
    checked=$((checked + 1))
    if [[ $target == service/version.h ]]; then continue; fi
    if [[ $target != service/* ]]; then
      # A bare name is a file beside this one; anything else is outside the service.
      if [[ $target != */* && -e $(dirname "$file")/$target ]]; then continue; fi
      echo "$file: includes \"$target\" from outside the service" >&2
      failures=$((failures + 1))
      continue
    fi
    to=${target#service/}
    to=${to%%/*}
    if [[ $to == "$folder" ]]; then continue; fi
    if [[ -z ${rank[$to]+set} ]] || ((rank[$to] >= rank[$folder])); then
      echo "$file: $folder/ (layer ${rank[$folder]}) includes \"$target\" (layer ${rank[$to]:-none})" >&2
      failures=$((failures + 1))
    fi
  done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
done < <(git ls-files 'service/*.cpp' 'service/*.h' 'service/*.cpp.in' 'service/*.h.in')

if ((failures > 0)); then
  echo "$failures include(s) against the service's layers." >&2
  exit 1
fi
echo "layers: $checked includes of the service checked, none points up or sideways."
