#!/usr/bin/env bash
# Fails when a C++ file of the project differs from what clang-format makes of it with the
# project's .clang-format; prints the files that differ. Run scripts/format.sh to fix them.
set -euo pipefail
cd "$(dirname "$0")/.."
format=$(command -v clang-format-14 || command -v clang-format)
status=0
while IFS= read -r -d '' file; do
  if ! "$format" --style=file --dry-run --Werror "$file" >/dev/null 2>&1; then
    echo "not formatted: $file"
    status=1
  fi
done < <(find app bench codes config fuzz log platform sasm security server task tests tools update \
           -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)
exit $status
