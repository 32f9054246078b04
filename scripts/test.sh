#!/usr/bin/env bash
# scripts/test.sh: installs what is missing, then builds and runs every test, optimised and under ASan+UBSan, and the
# window-free tests on the null platform backend.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

# Window tests share one X server for the whole run; GL tests without a window use EGL surfaceless.
export FW_NO_DIALOGS=1 SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=x11
# Leak reports from Mesa and SDL's process-lifetime caches are not ours to fix.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1

status=0
# The map of the tree (the README's library table, file heads, section indexes) checked against the code.
echo "=== tree check"
python3 scripts/check-tree.py || status=1
for kind in release asan; do
  echo "=== $kind build"
  bash scripts/build.sh "$kind"
  bash scripts/content.sh "build/$kind"
  echo "=== $kind tests"
  xvfb-run -a -s "-screen 0 1280x1024x24" \
    ctest --test-dir "build/$kind" -j"$(nproc)" --output-on-failure --timeout 600 || status=1
  if [ "$kind" = release ]; then
    # Benchmarks are no tests; one short case keeps the frame benchmark from rotting.
    echo "=== frame benchmark, one moment"
    # The name ends in the iteration count; a filter that matches nothing must fail the run, not pass it.
    out=$(build/release/bench/fw_demo_bench --benchmark_filter='^BM_DemoFrame/row:22/w:640/h:480/' 2>&1) || status=1
    echo "$out"
    grep -q '^BM_DemoFrame/row:22/w:640/h:480/' <<<"$out" || { echo "frame benchmark: expected the moment to run, got none"; status=1; }
    # Its check (the particles drawn by compute give the plain draws' bytes) reports as an error, not as an exit code.
    if grep -q 'ERROR OCCURRED' <<<"$out"; then echo "frame benchmark: expected no error, got one"; status=1; fi
  fi
done
# Fuzz targets: a clang build of them alone, each run for a few seconds on its seed corpus.
echo "=== fuzz"
bash scripts/fuzz.sh 5 || status=1

# The null backend: no window, GL context, font or sound. Its configuration defines only the test binaries that can
# build there, and the tests that need a GL context or a window carry the label gl; the rest run without a display.
echo "=== null backend build"
cmake -S . -B build/null -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFW_PLATFORM=null >/dev/null
cmake --build build/null -j"$(nproc)"
echo "=== null backend tests"
env -u DISPLAY -u WAYLAND_DISPLAY \
  ctest --test-dir build/null -j"$(nproc)" --output-on-failure --timeout 600 -LE '^gl$' || status=1
exit $status
