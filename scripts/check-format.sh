#!/usr/bin/env bash
# Fails, naming the files, when a C++ file under Src, tools, tests or bench is not
# formatted with the project's .clang-format.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files -co --exclude-standard -- Src tools tests bench | grep -E '\.(c|cpp|h)$' || true)
[ ${#files[@]} -gt 0 ] || exit 0
# One clang-format for all files (one per file took minutes on a busy machine):
# it names each file that would change, and fails only on a real error.
existing=()
for f in "${files[@]}"; do [ -f "$f" ] && existing+=("$f"); done
report=$(clang-format --dry-run "${existing[@]}" 2>&1) || {
  printf 'clang-format failed:\n%s\n' "$report" | head -5 >&2
  exit 1
}
mapfile -t unformatted < <(printf '%s\n' "$report" |
  sed -n 's/^\(.*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' | sort -u)
if [ ${#unformatted[@]} -gt 0 ]; then
  echo "Not formatted with .clang-format (run clang-format -i on them):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  exit 1
fi
