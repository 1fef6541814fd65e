#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through ctest.
# BUILD_DIR and RAVELIN_SANITIZE (address|thread) may be set by the caller.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
./scripts/check-format.sh
build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DRAVELIN_SANITIZE="${RAVELIN_SANITIZE:-}" >/dev/null
cmake --build "$build_dir"
jobs=$(nproc)
exec ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" --timeout 300 "$@"
