#!/usr/bin/env bash
# Installs what is missing, builds, and starts what Ravelin can do so far.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja >/dev/null
cmake --build "$build_dir"
if [ -x "$build_dir/bin/ravelin" ]; then
  exec "$build_dir/bin/ravelin" "$@"
fi
# Until the windows exist: which media libraries load and from where, then a
# description of each file given.
"$build_dir/bin/ravelin-probe" --libs
[ $# -eq 0 ] || exec "$build_dir/bin/ravelin-probe" "$@"
