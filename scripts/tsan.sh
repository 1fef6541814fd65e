#!/usr/bin/env bash
# Builds everything with ThreadSanitizer into build-tsan (or BUILD_DIR) and runs
# the tests of the threaded parts: the platform's threads, the converter, the
# engine, the player and the tools that drive them, with the suppressions of
# tests/tsan.supp for what happens inside the uninstrumented libraries.
# Further arguments go to ctest (e.g. -R RavelinPlay).
set -euo pipefail
cd "$(dirname "$0")/.."
export BUILD_DIR=${BUILD_DIR:-build-tsan} RAVELIN_SANITIZE=thread
exec ./scripts/test.sh -L '^(platform|converter|engine|player|tools)$' "$@"
