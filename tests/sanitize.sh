#!/usr/bin/env bash
# Builds the package (and, through the tests, the test-only modules) with AddressSanitizer and
# UndefinedBehaviorSanitizer into build/sanitize, then runs the whole test suite against that
# build. Any sanitizer report ends the process that made it and so fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

# The interpreter itself, not a wrapper script that the preloaded runtimes would watch too.
python="$(python3 -c 'import sys; print(sys.executable)')"
out="$PWD/build/sanitize"
rm -rf "$out/site"
"$python" -m pip install --quiet --no-deps --target "$out/site" \
  -C cmake.define.QUILLET_SANITIZE=ON -C build-dir="$out/build" .

# The interpreter is not instrumented, so the sanitizer runtimes must be loaded before it.
LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libubsan.so)" \
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=0" \
LSAN_OPTIONS="suppressions=$PWD/tests/sanitize.supp:print_suppressions=0" \
UBSAN_OPTIONS="suppressions=$PWD/tests/sanitize-undefined.supp:print_stacktrace=1:halt_on_error=1" \
QUILLET_SANITIZE=1 PYTHONPATH="$out/site" \
  "$python" -m pytest -p no:cacheprovider "$@"
