#!/usr/bin/env bash
# Runs every benchmark binary found under build/bench.
set -euo pipefail
build_dir=${1:-build}
shopt -s nullglob
for b in "$build_dir"/bench/*_bench; do
  echo "== $(basename "$b")"
  "$b"
done
