#!/usr/bin/env bash
# Formats every C++ file of the project with the project's .clang-format, in place.
set -euo pipefail
cd "$(dirname "$0")/.."
format=$(command -v clang-format-14 || command -v clang-format)
find app bench codes config fuzz log platform sasm security server task tests tools update \
  -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | xargs -0 "$format" --style=file -i
