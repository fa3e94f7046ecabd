#!/usr/bin/env bash
# Builds TovaniStudio with its real-process exit tests and runs them repeatedly: the host is
# ended (window closed, SIGTERM) while every worker runs, and must exit 0 with no sanitizer
# report. Runs N parallel copies to load the machine (default 4) for R rounds (default 3).
#   ./scripts/exit-check.sh [PRESET] [COPIES] [ROUNDS]     (PRESET: default, asan or tsan)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
preset="${1:-default}"
copies="${2:-4}"
rounds="${3:-3}"
cd "${root}"
bash scripts/setup.sh
build_dir="build/exit-${preset}"
cmake --preset "${preset}" -B "${build_dir}" -DTOVANI_EXIT_TESTS=ON >/dev/null
cmake --build "${build_dir}" -j "$(nproc)" --target runner_exit_test TovaniStudio
test_binary="${build_dir}/tests/runner/runner_exit_test"
failed=0
for ((round = 1; round <= rounds; ++round)); do
  pids=()
  for ((copy = 1; copy <= copies; ++copy)); do
    "${test_binary}" > "${build_dir}/exit-check-${round}-${copy}.log" 2>&1 &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "${pid}" || failed=$((failed + 1)); done
done
echo "exit check (${preset}): $((copies * rounds - failed)) passed, ${failed} failed"
((failed == 0))
