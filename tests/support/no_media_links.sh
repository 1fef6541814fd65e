#!/usr/bin/env bash
# Fails when a built binary needs a media library: they are loaded at run time
# and reached only through the entry-point tables, never linked.
set -euo pipefail
bin_dir=$1
checked=0
status=0
for file in "$bin_dir"/*; do
  [ -f "$file" ] && [ ! -L "$file" ] || continue
  head -c 4 "$file" | grep -q ELF || continue
  checked=$((checked + 1))
  if needed=$(readelf -d "$file" | grep NEEDED | grep -E 'libav|libsw|libpostproc|SDL|SoundTouch'); then
    echo "$file links a media library:"
    echo "$needed"
    status=1
  fi
done
if [ "$checked" -eq 0 ]; then
  echo "no binaries found in $bin_dir"
  exit 1
fi
echo "$checked binaries checked"
exit $status
