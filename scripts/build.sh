#!/usr/bin/env bash
# scripts/build.sh [release|asan]: configures and builds one build tree under build/.
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-release}
case "$kind" in
  release) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DFW_BUILD_BENCH=ON) ;;
  asan)    flags=(-DCMAKE_BUILD_TYPE=Debug -DFW_SANITIZE=ON) ;;
  *) echo "usage: $0 [release|asan]" >&2; exit 2 ;;
esac
cmake -S . -B "build/$kind" -G Ninja "${flags[@]}" >/dev/null
cmake --build "build/$kind" -j"$(nproc)"
