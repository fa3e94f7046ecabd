#!/usr/bin/env bash
# Sets up the machine, builds the default preset and plays the main job: TovaniStudio starts,
# its Dart side's stand-in plays the default scenario (data/flutter_assets/scenario.json beside
# the executable: a 720 x 1280, 30 fps broadcast of about three seconds) and closes the window,
# and the host ends. The output folder then holds the published stream (broadcast.mp4), the
# preview and alpha-video pictures (*.png) and the host's own output (host.log); the summary line
# (frames published, fps achieved, latency from a camera frame entering to its NV12 leaving:
# mean, p95, worst) is printed. Exit code: the host's (0), or 1 when the scenario failed.
#   TOVANI_OUTPUT     output folder (default: tovani-output in the working directory)
#   TOVANI_BUILD_DIR  build folder, relative to the repository (default: build/default)
# Further arguments go to the program, e.g. --scenario=<file> to play another scenario.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${root}/${TOVANI_BUILD_DIR:-build/default}"
output="$(realpath -m "${TOVANI_OUTPUT:-tovani-output}")"
(
  cd "${root}"
  bash scripts/setup.sh
  cmake --preset default -B "${build_dir}" >/dev/null
  cmake --build "${build_dir}" --target TovaniStudio -j "$(nproc)" >/dev/null
)
mkdir -p "${output}"
status=0
"${build_dir}/runner/TovaniStudio" --output="${output}" "$@" >"${output}/host.log" 2>&1 || status=$?
if [ "${status}" -eq 1 ] && ! grep -q '^\[dart\] playing ' "${output}/host.log"; then
  echo "TovaniStudio ended with 1 before playing: another instance is running (one at a time)" >&2
  exit 1
fi
if grep -q '^\[dart\] scenario .*: ' "${output}/host.log"; then
  grep '^\[dart\] scenario .*: ' "${output}/host.log" | head -1 >&2
  echo "the scenario failed; the host's output is in ${output}/host.log" >&2
  [ "${status}" -ne 0 ] || status=1
fi
if ! grep '^published ' "${output}/host.log" && [ "${status}" -eq 0 ]; then
  echo "nothing was published; see ${output}/host.log"
fi
exit "${status}"
