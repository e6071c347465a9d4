#!/usr/bin/env bash
# Installs what is missing, builds both presets and runs every test: the host unit
# tests and fuzz-corpus replays under the sanitizers, then the Windows tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ $(id -u) -eq 0 ]]; then bash scripts/setup.sh; else sudo bash scripts/setup.sh; fi

cmake --preset host -DPLUVO_WERROR=ON >/dev/null
cmake --build --preset host
cmake --preset windows-x86 -DPLUVO_WERROR=ON >/dev/null
cmake --build --preset windows-x86
# The benchmark drivers are not part of the default build; building them here keeps
# scripts/bench.sh from finding them broken.
cmake --build --preset windows-x86 --target bench_drivers
# The libFuzzer builds prove the fuzz targets still link against the engine.
cmake --preset fuzz -DPLUVO_WERROR=ON >/dev/null
cmake --build --preset fuzz

status=0
ctest --preset host || status=1
ctest --preset windows-x86 || status=1
exit $status
