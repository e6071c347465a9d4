#!/usr/bin/env bash
# Runs one Windows test program under Wine in a throwaway copy of the prefix template,
# with a wineserver of its own kept alive for the run, and removes the copy afterwards.
# usage: wine-test.sh WINE_WORK_DIR NAME PROGRAM [ARGS...]
set -euo pipefail
work=$1 name=$2 program=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/wine-env.sh"

prefix=$(mktemp -d "$work/prefix-$name-XXXXXX")
cleanup() {
  WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
  rm -rf "$prefix"
}
trap cleanup EXIT
cp -a "$work/template/." "$prefix/"
export WINEPREFIX=$prefix
wineserver -p
set +e
wine "$program" "$@"
rc=$?
set -e
exit $rc
