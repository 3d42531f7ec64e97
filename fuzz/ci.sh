#!/bin/sh
# For CI: builds the harnesses and runs every one of them for a fixed time
# (default 60 seconds) on its seeds, all side by side, under ASan+UBSan.
# Fails when a harness stops on a finding; its input is kept in
# build-fuzz/artifacts/ci-<harness>/.  ./ci.sh [seconds]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=${OUT:-"$here/../build-fuzz"}
seconds=${1:-60}

# clang and libFuzzer's runtime, from Debian when they are missing.
missing=""
command -v clang++-14 >/dev/null 2>&1 || missing="$missing clang-14"
ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 ||
  missing="$missing libclang-rt-14-dev"
if [ -n "$missing" ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
fi
mkdir -p "$out"
JOBS=${JOBS:-2} "$here/build.sh" "$out" > "$out/ci-build.log" 2>&1 || {
  cat "$out/ci-build.log"; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
runs=""
for harness in scanner scanner_smallbuf process process_smallbuf names rewrite tokenizer \
    decode_steps encode_steps; do
  mkdir -p "$scratch/corpus-$harness" "$scratch/artifacts-$harness"
  # The seeds are read, never written: new inputs go to the scratch corpus.
  "$out/fuzz_$harness" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=8192 -print_final_stats=1 -artifact_prefix="$scratch/artifacts-$harness/" \
    "$scratch/corpus-$harness" "$here/seeds/${harness%_smallbuf}" \
    > "$scratch/$harness.log" 2>&1 &
  runs="$runs $!:$harness"
done

status=0
for run in $runs; do
  pid=${run%%:*}
  harness=${run#*:}
  log="$scratch/$harness.log"
  if wait "$pid"; then
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    coverage=$(grep -o 'cov: [0-9]*' "$log" | tail -1)
    echo "fuzz_$harness: ${executions:-?} runs, $coverage, no finding"
  else
    echo "fuzz_$harness: FAILED"
    tail -n 60 "$log"
    mkdir -p "$out/artifacts/ci-$harness"
    cp "$scratch/artifacts-$harness/"* "$out/artifacts/ci-$harness/" 2>/dev/null || true
    status=1
  fi
done
exit $status
