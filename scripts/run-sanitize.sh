#!/usr/bin/env bash
# Builds with AddressSanitizer and UndefinedBehaviorSanitizer into its own directory and runs
# the whole suite there. Any report fails the run; leaks inside other libraries are
# suppressed by scripts/sanitize/lsan.supp.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$root/build-sanitize}
# Absolute, as the preloaded library's path must hold after the cd below.
mkdir -p "$build_dir"
build_dir=$(cd "$build_dir" && pwd)
jobs=${JOBS:-$(nproc)}

flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
if [[ ! -f "$build_dir/build.ninja" ]]; then
  cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER_LAUNCHER="$(command -v ccache || true)" \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
fi
cmake --build "$build_dir" -j "$jobs"

# Libraries stay loaded for the whole run (see keep_loaded.c). The preloaded library comes
# before the sanitizer runtime, which is allowed once the link-order check is off.
keep_loaded="$build_dir/keep_loaded.so"
cc -shared -fPIC -O2 -o "$keep_loaded" "$root/scripts/sanitize/keep_loaded.c"
export LD_PRELOAD="$keep_loaded${LD_PRELOAD:+:$LD_PRELOAD}"

# Every process writes its reports into one folder, so that a report from a program a test
# starts (the client run by the Python tests, a forked child) fails the run even when that
# test does not look at the program's output or exit status.
reports="$build_dir/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
reports=$(cd "$reports" && pwd)
export ASAN_OPTIONS="verify_asan_link_order=0:suppressions=$root/scripts/sanitize/asan.supp:detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=0:log_path=$reports/asan${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$root/scripts/sanitize/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$root/scripts/sanitize/ubsan.supp:log_path=$reports/ubsan"
cd "$build_dir"
status=0
ctest --output-on-failure -j "$jobs" --timeout 1200 "${@:2}" || status=$?

shopt -s nullglob
found=("$reports"/*)
if ((${#found[@]})); then
  for report in "${found[@]}"; do
    echo "== sanitizer report $(basename "$report")"
    cat "$report"
  done
  echo "${#found[@]} sanitizer report(s); see above" >&2
  exit 1
fi
exit "$status"
