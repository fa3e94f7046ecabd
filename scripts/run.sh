#!/usr/bin/env bash
# Sets up the machine, builds the default preset and starts TovaniStudio. It runs its message
# loop with its main window hidden (the Dart side would show it) until SIGINT (Ctrl-C) or
# SIGTERM, which close the window; it then ends with 0. Arguments go to the program, which runs
# in the caller's working directory (its crash-report database ".sentry-native" goes there).
#   TOVANI_BUILD_DIR  build folder, relative to the repository (default: build/default)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${root}/${TOVANI_BUILD_DIR:-build/default}"
(
  cd "${root}"
  bash scripts/setup.sh
  cmake --preset default -B "${build_dir}" >/dev/null
  cmake --build "${build_dir}" --target TovaniStudio -j "$(nproc)"
)
exec "${build_dir}/runner/TovaniStudio" "$@"
