#!/usr/bin/env bash
# Runs one Windows test program under Wine in a throwaway copy of the prefix template,
# with a wineserver of its own kept alive for the run, and removes the copy afterwards.
# usage: wine-test.sh WINE_WORK_DIR NAME PROGRAM [ARGS...]
# PLUVO_WINE_HANG_SECONDS: a run still going after that long is taken as hung: it fails
# (exit 124) after listing every process of its prefix with its command line, so the
# deadlock can be told apart from the program's own (the test case it was in is the last
# "[ RUN ]" line of its output).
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
  wine "$program" "$@" &
  local pid=$! waited=0
  while kill -0 "$pid" 2>/dev/null && ((waited < PLUVO_WINE_HANG_SECONDS)); do
    sleep 1
    waited=$((waited + 1))
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "wine-test.sh: $name still running after ${PLUVO_WINE_HANG_SECONDS} s: hung; the processes of its prefix:" >&2
    report_processes >&2
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    status=124
  else
    wait "$pid" || status=$?
  fi
else
  wine "$program" "$@" || status=$?
fi
cleanup
return $status
}

# Every process whose environment names this run's prefix: pid, and the command line.
report_processes() {
  local proc
  for proc in /proc/[0-9]*; do
    if { tr '\0' '\n' <"$proc/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$prefix"; then
      echo "  ${proc#/proc/}: $({ tr '\0' ' ' <"$proc/cmdline"; } 2>/dev/null)"
    fi
  done
}

rc=0
run_once "$@" || rc=$?
exit $rc
