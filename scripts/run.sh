#!/usr/bin/env bash
# Installs what is missing, builds, and starts Ravelin with the given files.
# BUILD_DIR names the build folder (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja >/dev/null
cmake --build "$build_dir"
if [ -z "${DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run.sh: built; no X display to start Ravelin on (DISPLAY is not set)" >&2
  exit 1
fi
exec "$build_dir/bin/ravelin" "$@"
