#!/usr/bin/env bash
# Installs what is missing, builds, and starts Ravelin with the given files.
# BUILD_DIR names the build folder (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja >/dev/null
cmake --build "$build_dir"
exec "$build_dir/bin/ravelin" "$@"
