#!/usr/bin/env bash
# Builds and runs every test: the default build, then the address/undefined-behaviour
# sanitizer build, then the thread-sanitizer build of the tests that exercise threads, then a
# bounded run of every libFuzzer target (clang; scripts/fuzz.sh runs them longer). A line after
# each build gives its build and test times (CI has 90 minutes for the whole of it).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

# One compiler cache for clones in any folder (CI clones afresh in another one): paths in the
# clone are hashed relative to it and the build folder is left out, so an unchanged file is
# found whichever clone compiled it (its debug information then names that clone's folders).
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-${PWD}}" CCACHE_NOHASHDIR=true

# ctest starts the tests that took longest the last time first, so that none of them is left to
# run alone at the end: what each took is kept beside the compiler cache for a fresh clone.
costs="${XDG_CACHE_HOME:-${HOME}/.cache}/tovani/ctest-costs"
mkdir -p "${costs}"

jobs=$(nproc)
for preset in default asan tsan fuzz; do
  echo "=== ${preset} ==="
  start=${SECONDS}
  cmake --preset "${preset}" >/dev/null
  cmake --build --preset "${preset}" -j "${jobs}"
  built=${SECONDS}
  cost_data="build/${preset}/Testing/Temporary/CTestCostData.txt"
  if [[ ! -f "${cost_data}" && -f "${costs}/${preset}.txt" ]]; then
    mkdir -p "$(dirname "${cost_data}")"
    cp "${costs}/${preset}.txt" "${cost_data}"
  fi
  status=0
  ctest --preset "${preset}" -j "${jobs}" || status=$?
  [[ -f "${cost_data}" ]] && cp "${cost_data}" "${costs}/${preset}.txt"
  echo "=== ${preset}: built in $((built - start)) s, tested in $((SECONDS - built)) s ==="
  ((status == 0)) || exit "${status}"
done
