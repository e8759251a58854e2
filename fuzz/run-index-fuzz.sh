#!/bin/sh
# Builds the index file fuzz target with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, then runs it.
#   fuzz/run-index-fuzz.sh [seconds] [extra libFuzzer options]
# Build output and the corpus go to build-fuzz/ in the repository (override
# with QBX_FUZZ_DIR). Crashes are written to the current folder.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out=${QBX_FUZZ_DIR:-$root/build-fuzz}
seconds=${1:-300}
[ $# -gt 0 ] && shift
mkdir -p "$out/index-corpus"

"$root/fuzz/build-target.sh" index_fuzz "$out"

# Sound index files of the target's table to start from, the first time.
if [ -z "$(ls -A "$out/index-corpus")" ]; then
  QBX_INDEX_SEEDS="$out/index-corpus" "$out/index_fuzz" -runs=0 "$out/index-corpus"
fi

exec "$out/index_fuzz" "$out/index-corpus" -max_len=8192 \
  -max_total_time="$seconds" -print_final_stats=1 "$@"
