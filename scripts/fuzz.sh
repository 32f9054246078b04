#!/usr/bin/env bash
# scripts/fuzz.sh [seconds]: builds the fuzz targets with clang and runs each on a copy of its seed corpus
# (fuzz/corpus/<target>/) for a few seconds; any finding fails. Prints executions and edges per target.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-5}
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DFW_BUILD_FUZZ=ON -DFW_BUILD_TESTS=OFF >/dev/null
# fuzz/CMakeLists.txt names the targets (one per fuzz_*.cpp, and one per image decoder). The corpus generator is
# built too, never run here, so that it cannot break unseen.
targets=$(cat build/fuzz/fuzz/targets.txt)
cmake --build build/fuzz -j"$(nproc)" --target $targets fuzz_make_corpus
export ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
status=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%-28s %10s %8s\n' target execs edges
for t in $targets; do
  mkdir -p "$work/$t"
  [ -d "fuzz/corpus/$t" ] && cp -r "fuzz/corpus/$t/." "$work/$t/"
  # New inputs go to the scratch copy, so the kept corpus changes only on purpose.
  # Inputs may grow to 1 MiB, so that costs per line, strip or node are reached from the seeds of many of them.
  if ! (cd "$work" && "$OLDPWD/build/fuzz/fuzz/$t" -max_total_time="$secs" -rss_limit_mb=2048 -malloc_limit_mb=1024 \
        -max_len=1048576 -timeout=10 -print_final_stats=1 "$t" >"$t.log" 2>&1); then
    echo "fuzz: $t failed"; tail -n 40 "$work/$t.log"; status=1
  fi
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$t.log" | grep -o '[0-9]*$' || echo '?')
  edges=$(grep -o 'cov: [0-9]*' "$work/$t.log" | tail -n 1 | grep -o '[0-9]*' || echo '?')
  printf '%-28s %10s %8s\n' "$t" "$execs" "$edges"
done
exit $status
