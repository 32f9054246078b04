#!/usr/bin/env bash
# scripts/demo.sh: installs what is missing, builds, makes missing content and runs the demo.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh release
bash scripts/content.sh build/release

if [ ! -x build/release/src/demo/demo ]; then
  echo "demo.sh: the demo program is not built yet; running the test suite instead."
  exec xvfb-run -a ctest --test-dir build/release -j"$(nproc)" --output-on-failure
fi
