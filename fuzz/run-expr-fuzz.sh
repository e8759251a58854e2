#!/bin/sh
# Builds the expression fuzz target with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, then runs it.
#   fuzz/run-expr-fuzz.sh [seconds] [extra libFuzzer options]
# Build output and the corpus go to build-fuzz/ in the repository (override
# with QBX_FUZZ_DIR). Crashes are written to the current folder.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out=${QBX_FUZZ_DIR:-$root/build-fuzz}
seconds=${1:-300}
[ $# -gt 0 ] && shift
mkdir -p "$out/corpus"

"$root/fuzz/build-target.sh" expr_fuzz "$out"

# A few seeds the first time.
if [ -z "$(ls -A "$out/corpus")" ]; then
  i=0
  for seed in "A + 'x'" "N * (2 + 1)" "SUBSTR(A, 2, 3)" "IIF(N > 1, STR(N, 8, 2), DTOC(D))" \
              "X = .T. .AND. .NOT. DELETED()" "U->NAME + B1 + B2" "VAL(A) ** 2 ^ 3" "CTOD('1996') < D"; do
    printf '%s' "$seed" > "$out/corpus/seed$i"
    i=$((i + 1))
  done
fi

exec "$out/expr_fuzz" "$out/corpus" -dict="$root/fuzz/expr.dict" -max_len=4096 \
  -max_total_time="$seconds" -print_final_stats=1 "$@"
