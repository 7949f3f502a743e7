#!/usr/bin/env bash
# Builds every fuzz target with clang (libFuzzer, ASan, UBSan) into
# build-fuzz/ and runs them all at once for SECONDS each, then prints the
# executions per target. Seeds come from fuzz/corpus/<name>/, which stays
# untouched: new inputs go to build-fuzz/corpus/<name>/, and an input that
# crashes, leaks, runs out of memory or takes longer than the per-input
# time-out goes to build-fuzz/artifacts/<name>/ and fails the run; copy it
# into fuzz/corpus/<name>/ once mended, so the tests replay it.
# Each target runs WORKERS processes (default FUZZ_WORKERS, else 1) that
# share its corpus, also with those of another run at the same time. Each
# run logs to its own build-fuzz/logs/<run>/ and reports only its own findings.
# FUZZ_OPTIONS adds libFuzzer options to every target (-len_control=0, say,
# to try inputs up to the largest length at once).
# Usage: scripts/fuzz.sh SECONDS [NAME[:WORKERS]...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:?usage: scripts/fuzz.sh SECONDS [NAME[:WORKERS]...]}
shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(json_parser conversion_reply http_response multipart icon_decoder settings_file)
names=("${targets[@]%%:*}")
scripts/setup-debian.sh --fuzz

# libFuzzer options per target: the dictionary it mutates with, the largest
# input (the service's targets take up to its 2 MiB request cap), and the
# per-input time-out.
request_cap=$((2 * 1024 * 1024))
options_for() {
  case "$1" in
    json_parser | conversion_reply) echo "-dict=fuzz/json.dict -max_len=4096 -timeout=2" ;;
    http_response) echo "-dict=fuzz/http.dict -max_len=65536 -timeout=2" ;;
    multipart) echo "-max_len=$request_cap -timeout=3" ;;
    settings_file) echo "-max_len=70000 -timeout=2" ;;
    # Programs may be larger than the request cap; small ones find the same paths.
    icon_decoder) echo "-dict=fuzz/icon.dict -max_len=$request_cap -timeout=5 -rss_limit_mb=2048" ;;
    *) echo "unknown fuzz target: $1" >&2; return 1 ;;
  esac
}

cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUILLOW_BUILD_FUZZ=ON -DQUILLOW_BUILD_TESTS=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target "${names[@]/%/_fuzz}"

run=$(date -u +%Y%m%dT%H%M%S).$$
logs=build-fuzz/logs/$run
mkdir -p "$logs"
started=$logs/started  # findings newer than this are this run's
touch "$started"
pids=()
stop_all() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap stop_all EXIT
for target in "${targets[@]}"; do
  name=${target%%:*}
  workers=${FUZZ_WORKERS:-1}
  [ "$target" = "$name" ] || workers=${target#*:}
  read -r -a options <<<"$(options_for "$name") ${FUZZ_OPTIONS:-}"
  mkdir -p "build-fuzz/corpus/$name" "build-fuzz/artifacts/$name"
  for worker in $(seq 1 "$workers"); do
    # timeout bounds the run even if a target stops honouring -max_total_time.
    timeout --kill-after=30 $((seconds + 120)) "build-fuzz/fuzz/${name}_fuzz" "${options[@]}" \
      -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="build-fuzz/artifacts/$name/" \
      "build-fuzz/corpus/$name" "fuzz/corpus/$name" >"$logs/$name.$worker.log" 2>&1 &
    pids+=($!)
  done
done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
pids=()

printf '%-18s %14s %10s %8s\n' target executions exec/s corpus
for name in "${names[@]}"; do
  runs=$(cat "$logs/$name".*.log | sed -n 's/^stat::number_of_executed_units: *//p' |
    awk '{total += $1} END {print total + 0}')
  corpus=$(find "build-fuzz/corpus/$name" -type f | wc -l)
  printf '%-18s %14d %10d %8d\n' "$name" "$runs" $((runs / seconds)) "$corpus"
  findings=$(find "build-fuzz/artifacts/$name" -type f -newer "$started")
  if [ -n "$findings" ]; then
    echo "findings of $name (logs in $logs/$name.*.log):" >&2
    echo "$findings" >&2
    failed=1
  fi
done
exit "$failed"
