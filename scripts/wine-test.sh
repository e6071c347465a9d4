#!/usr/bin/env bash
# Runs one Windows test program under Wine in a throwaway copy of the prefix template,
# with a wineserver of its own kept alive for the run, and removes the copy afterwards.
# usage: wine-test.sh WINE_WORK_DIR NAME PROGRAM [ARGS...]
# PLUVO_WINE_HANG_SECONDS: a run still going after that long is taken as hung in Wine
# (its scheduler service has been seen to hang under load), reported, and run once more
# in a fresh prefix; a second hang fails.
set -euo pipefail
work=$1 name=$2 program=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/wine-env.sh"

prefix=
cleanup() {
  [[ -n $prefix ]] || return 0
  WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
  if mountpoint -q "$prefix/small-drive" 2>/dev/null; then umount "$prefix/small-drive" || true; fi
  rm -rf "$prefix"
  prefix=
}
trap cleanup EXIT

run_once() {
prefix=$(mktemp -d "$work/prefix-$name-XXXXXX")
cp -a "$work/template/." "$prefix/"
# PLUVO_SMALL_DRIVE_MB: drive S: of the prefix is a tmpfs of that size (needs root).
if [[ -n "${PLUVO_SMALL_DRIVE_MB:-}" ]]; then
  mkdir -p "$prefix/small-drive"
  if mount -t tmpfs -o "size=${PLUVO_SMALL_DRIVE_MB}m" tmpfs "$prefix/small-drive"; then
    ln -s ../small-drive "$prefix/dosdevices/s:"
  else
    echo "wine-test.sh: no small drive (mounting a tmpfs needs root)" >&2
  fi
fi
export WINEPREFIX=$prefix
wineserver -p
local status=0
if [[ -n "${PLUVO_WINE_HANG_SECONDS:-}" ]]; then
  timeout "$PLUVO_WINE_HANG_SECONDS" wine "$program" "$@" || status=$?
else
  wine "$program" "$@" || status=$?
fi
cleanup
return $status
}

rc=0
run_once "$@" || rc=$?
if [[ $rc -eq 124 && -n "${PLUVO_WINE_HANG_SECONDS:-}" ]]; then
  echo "wine-test.sh: $name still running after ${PLUVO_WINE_HANG_SECONDS} s: hung in Wine; running it once more" >&2
  rc=0
  run_once "$@" || rc=$?
fi
exit $rc
