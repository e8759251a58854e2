#!/bin/sh
# Builds one fuzz target, fuzz/NAME.cpp, with the engine's sources under
# libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer into OUT/NAME.
#   fuzz/build-target.sh NAME OUT
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
name=$1
out=$2
mkdir -p "$out"
sources=$(find "$root/src" -name '*.cpp' ! -path "$root/src/host/*" | sort)
# shellcheck disable=SC2086
clang++ -std=c++20 -g -O1 -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I "$root/src" $sources "$root/fuzz/$name.cpp" -o "$out/$name"
