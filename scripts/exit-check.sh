#!/usr/bin/env bash
# Ends the real TovaniStudio again and again while every worker runs: runs COPIES copies of
# runner_exit_test at once (each ends the host with the window closed and with SIGTERM, twice),
# for ROUNDS rounds, in the build of PRESET, with that preset's sanitizer settings. Every host
# must exit 0 with no sanitizer report; the logs of failed copies are kept and named.
#   ./scripts/exit-check.sh [PRESET] [COPIES] [ROUNDS]     (PRESET: default, asan or tsan;
#                                                           defaults: default 4 3)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
preset="${1:-default}"
copies="${2:-4}"
rounds="${3:-3}"
cd "${root}"
bash scripts/setup.sh
build_dir="build/${preset}"
cmake --preset "${preset}" >/dev/null
cmake --build "${build_dir}" -j "${JOBS:-3}" --target runner_exit_test TovaniStudio
case "${preset}" in
  asan)
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:suppressions=${root}/tests/sanitizers/asan.supp"
    export LSAN_OPTIONS="suppressions=${root}/tests/sanitizers/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" ;;
  tsan)
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=${root}/tests/sanitizers/tsan.supp" ;;
esac
test_binary="${root}/${build_dir}/tests/runner/runner_exit_test"
log_dir="${build_dir}/exit-check"
rm -rf "${log_dir}"
mkdir -p "${log_dir}"
failed=0
for ((round = 1; round <= rounds; ++round)); do
  pids=()
  for ((copy = 1; copy <= copies; ++copy)); do
    "${test_binary}" > "${log_dir}/${round}-${copy}.log" 2>&1 &
    pids+=($!)
  done
  for ((copy = 1; copy <= copies; ++copy)); do
    if wait "${pids[copy - 1]}"; then
      rm -f "${log_dir}/${round}-${copy}.log"
    else
      failed=$((failed + 1))
      echo "failed: ${log_dir}/${round}-${copy}.log"
    fi
  done
done
echo "exit check (${preset}): ${copies} copies x ${rounds} rounds: $((copies * rounds - failed)) passed, ${failed} failed"
((failed == 0))
