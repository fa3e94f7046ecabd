#!/usr/bin/env bash
# Builds and runs every test: the default build, then the address/undefined-behaviour
# sanitizer build, then the thread-sanitizer build of the tests that exercise threads, then a
# bounded run of every libFuzzer target (clang; scripts/fuzz.sh runs them longer).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
for preset in default asan tsan fuzz; do
  echo "=== ${preset} ==="
  cmake --preset "${preset}" >/dev/null
  cmake --build --preset "${preset}" -j "${jobs}"
  ctest --preset "${preset}" -j "${jobs}"
done
