#!/bin/sh
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer (in build-fuzz/, or QBX_FUZZ_DIR), then runs one.
#   fuzz/run.sh TARGET [seconds] [libFuzzer options]
# TARGET is expr_fuzz, index_fuzz, table_fuzz, commands_fuzz or csv_fuzz. New inputs
# go to build-fuzz/corpus/TARGET; the committed seeds in fuzz/corpus/TARGET
# are read, never written. Findings are written to the current folder.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out=${QBX_FUZZ_DIR:-$root/build-fuzz}
mkdir -p "$out"
out=$(cd "$out" && pwd)
target=$1
seconds=${2:-300}
shift
[ $# -gt 0 ] && shift

# QBX_FUZZ_BUILT=1: the targets are built already (runs side by side skip the build).
if [ -z "${QBX_FUZZ_BUILT:-}" ]; then
  if [ ! -f "$out/CMakeCache.txt" ]; then
    CC=clang CXX=clang++ cmake -S "$root" -B "$out" -DQBX_FUZZ=ON -DQBX_TESTS=OFF >/dev/null
  fi
  cmake --build "$out" --target "$target" -j "${QBX_FUZZ_BUILD_JOBS:-4}" >/dev/null
fi

case $target in
  expr_fuzz) options="-dict=$root/fuzz/expr.dict -max_len=4096" ;;
  index_fuzz) options="-max_len=8192" ;;
  table_fuzz) options="-max_len=16384" ;;
  commands_fuzz) options="-max_len=1024" ;;
  csv_fuzz) options="-max_len=4096" ;;
  *) echo "fuzz/run.sh: no target $target" >&2; exit 2 ;;
esac
mkdir -p "$out/corpus/$target"
# The targets work in folders of their own, so every path given is absolute.
# shellcheck disable=SC2086
exec "$out/bin/$target" "$out/corpus/$target" "$root/fuzz/corpus/$target" $options \
  -artifact_prefix="$(pwd)/" -max_total_time="$seconds" -print_final_stats=1 "$@"
