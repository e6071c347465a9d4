#!/usr/bin/env bash
# One timed service start of scripts/bench.sh: bench_service_start.exe for the service,
# started once more when it fails with a Windows error (under Wine a start fails now and
# then, for example with error 29, about once in 500). Each failure is reported on
# standard error and appended to $PLUVO_BENCH_FAILURES; the exit status is the second
# attempt's.
# usage: bench-start.sh SERVICE [--memory]
set -uo pipefail
start() { wine C:/bench/bench_service_start.exe "$@"; }
start "$@" && exit 0
status=$?
line="$(date -u +%FT%TZ) start of $1 failed with $status; started once more"
echo "bench-start.sh: $line" >&2
[[ -n ${PLUVO_BENCH_FAILURES:-} ]] && echo "$line" >>"$PLUVO_BENCH_FAILURES"
start "$@" && exit 0
status=$?
line="$(date -u +%FT%TZ) start of $1 failed again with $status"
echo "bench-start.sh: $line" >&2
[[ -n ${PLUVO_BENCH_FAILURES:-} ]] && echo "$line" >>"$PLUVO_BENCH_FAILURES"
exit $status
