#!/bin/sh
# Runs a libFuzzer target for a fixed number of inputs from the seed files:
#   run_fuzz.sh <fuzzer> <work folder> <runs> <seed folder>...
# New inputs go to a fresh corpus folder under the work folder, never to the seeds.
set -eu
fuzzer="$1"; work="$2"; runs="$3"; shift 3
rm -rf "$work"
mkdir -p "$work/corpus"
exec "$fuzzer" -runs="$runs" -seed=1 -max_len=65536 -malloc_limit_mb=256 -rss_limit_mb=2048 -timeout=20 \
  -print_final_stats=1 "$work/corpus" "$@"
