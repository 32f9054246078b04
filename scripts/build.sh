#!/usr/bin/env bash
# scripts/build.sh [release|asan] [TARGET...]: configures and builds one build tree under build/: the targets named, or
# every target.
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-release}
case "$kind" in
  release) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DFW_BUILD_BENCH=ON) ;;
  asan)    flags=(-DCMAKE_BUILD_TYPE=Debug -DFW_SANITIZE=ON) ;;
  *) echo "usage: $0 [release|asan] [TARGET...]" >&2; exit 2 ;;
esac
shift $(($# > 0 ? 1 : 0))
targets=()
(($#)) && targets=(--target "$@")
mkdir -p "build/$kind"
# One build of a tree at a time (the demo and the tests both build the release tree): two ninjas in one tree would
# write the same files and logs at once.
exec {lock}>"build/$kind/.build.lock"
if ! flock -n "$lock"; then
  echo "build.sh: another build of build/$kind is running; waiting for it." >&2
  flock "$lock"
fi
cmake -S . -B "build/$kind" -G Ninja "${flags[@]}" >/dev/null
cmake --build "build/$kind" -j"$(nproc)" "${targets[@]}"
