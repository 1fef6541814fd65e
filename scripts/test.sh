#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through ctest.
# BUILD_DIR and RAVELIN_SANITIZE (address|thread) may be set by the caller;
# CI=true makes every compiler warning an error. A display test that cannot
# start its private X server fails unless the caller sets RAVELIN_ALLOW_SKIP=1.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
./scripts/check-format.sh
# ccache, when present, shares its objects between checkouts of this tree.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
build_dir=${BUILD_DIR:-build}
sanitize=${RAVELIN_SANITIZE:-}
werror=OFF
[ "${CI:-}" = true ] && werror=ON
cmake -S . -B "$build_dir" -G Ninja -DRAVELIN_SANITIZE="$sanitize" -DRAVELIN_WERROR="$werror" >/dev/null
cmake --build "$build_dir"

export RAVELIN_ALLOW_SKIP="${RAVELIN_ALLOW_SKIP:-0}"
# The sanitizers stop a test at its first report; ThreadSanitizer leaves the
# uninstrumented libraries alone and reads one suppression file of the tests.
case $sanitize in
  address)
    export ASAN_OPTIONS="halt_on_error=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
    ;;
  thread)
    # As RAVELIN_TSAN_OPTIONS in CMakeLists.txt (tests/tsan.supp says why).
    export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp:ignore_noninstrumented_modules=1${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
    ;;
esac
jobs=$(nproc)
exec ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" --timeout 300 "$@"
