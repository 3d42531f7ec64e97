#!/bin/sh
# Runs one harness for a while: ./run.sh <harness> [seconds] [extra libFuzzer flags]
# Harnesses: scanner process names rewrite tokenizer decode_steps
# encode_steps.  The growing corpus goes to build-fuzz/corpus/<harness>,
# crashes to build-fuzz/artifacts/<harness>/.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=${OUT:-"$here/../build-fuzz"}
harness=$1
seconds=${2:-300}
shift $(( $# >= 2 ? 2 : 1 ))
mkdir -p "$out/corpus/$harness" "$out/artifacts/$harness"
exec "$out/fuzz_$harness" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len=8192 -print_final_stats=1 -artifact_prefix="$out/artifacts/$harness/" "$@" \
  "$out/corpus/$harness" "$here/seeds/$harness"
