#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz preset, clang) and runs each one for a while, keeping what
# it finds in its corpus folder under build/fuzz. A crash, an input over the target's memory
# limit or one that hangs (60 s) stops the run and leaves the input (crash-*, oom-*, timeout-*)
# in the working directory; an input slower than the target's SLOW seconds is left there too
# (slow-unit-*) and the run goes on.
#   ./scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET_NAME...]   (default: 300 s, every target)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-300}"
shift || true
cd "${root}"
# Leaks inside system libraries (Mesa, fontconfig) are not ours.
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=${root}/tests/sanitizers/lsan.supp:print_suppressions=0}"
bash scripts/setup.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

for list in build/fuzz/fuzz_targets/*.txt; do
  name="$(basename "${list}" .txt)"
  if (($#)) && [[ " $* " != *" ${name} "* ]]; then continue; fi
  mapfile -t lines < "${list}"
  # The target's limits per input (line 2: hang, memory, slow), then its corpora.
  read -r -a limits <<< "${lines[1]}"
  corpora=()
  for line in "${lines[@]:2}"; do [[ -n "${line}" ]] && corpora+=("${line}"); done
  echo "=== ${name}: ${seconds} s (${limits[*]}) ==="
  "${lines[0]}" -max_total_time="${seconds}" -max_len=65536 "${limits[@]}" \
    -print_final_stats=1 "${corpora[@]}"
done
