#!/usr/bin/env bash
# Runs every test under CTest. Tests start their own servers on loopback.
set -euo pipefail
build_dir=${1:-build}
cd "$build_dir"
ctest --output-on-failure -j "$(nproc)" --timeout 600 "${@:2}"
