#!/usr/bin/env bash
# Measures what the service costs on this machine, each figure next to a floor measured
# in the same run, and writes bench/RESULTS.md. Not part of the tests; about 10 minutes.
#
#   scripts/bench.sh [STAGE...]   stages: setup start check download digest verify memory
#                                 micro report (default: all, in that order)
#
# Whole processes are timed with hyperfine, host code with Google Benchmark. Everything
# runs in bench-work/ (a Wine prefix of its own with a wineserver kept alive, nginx on
# one loopback address serving the update-server tree and the packages); raw results go
# to bench-work/results/, the report is made from them by bench/report.py.
#
# A bad start does not end the run: a service start that fails with a Windows error is
# made once more (scripts/bench-start.sh), and a round or a probe that fails all the same
# is noted in results/failures.txt and left out; the report lists both.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
work=$root/bench-work
results=$work/results
build=$root/build/windows-x86
hostbuild=$root/build/bench-host
address=127.81.91.8
service=VelmoPluvoPlayerUpdateSvc
bare=PluvoBenchBareSvc
bare_imports=PluvoBenchBareImportsSvc
runs=${PLUVO_BENCH_RUNS:-5}  # per round; three rounds
# Where the demo server lays out generation 11.
sau=/pub/pluvoplayer/update/current/sau
docs=$work/server/tree$sau

source scripts/demo-machine.sh
export WINEPREFIX=$work/prefix
drive=$WINEPREFIX/drive_c
program_dir='C:\Program Files\Pluvo'
bench_dir=C:/bench

log() { echo "== $*" >&2; }
wine_quiet() { wine "$@" >/dev/null 2>&1; }
winpath() { echo "$bench_dir/$1"; }

# Hyperfine with the shared settings: NAME then the command(s); extra options first.
# The load of a shared machine drifts, so the commands are measured in rounds that take
# turns (NAME.rN.json; the report joins the rounds). count (runs per round), warmup and
# rounds, set for one call, change the defaults.
# A round that fails (a command that still fails when run once more, see
# scripts/bench-start.sh) is reported in results/failures.txt and left out; the run goes on.
measure() {
  local name=$1 round
  shift
  for round in $(seq "${rounds:-3}"); do
    if ! hyperfine --style basic --warmup "${warmup:-1}" --runs "${count:-$runs}" \
      --export-json "$results/$name.r$round.json" "$@" >&2; then
      rm -f "$results/$name.r$round.json"
      failed "$name: round $round failed and is left out"
    fi
  done
}

# Notes a step that failed, for the report, and goes on.
failed() {
  log "$*"
  echo "$(date -u +%FT%TZ) $*" >>"$results/failures.txt"
}

write_cfg() {  # SilentAutoUpdateEnable value
  mkdir -p "$drive/windows/syswow64/Pelmaron/Pluvo"
  printf 'SilentAutoUpdateEnable=%s\r\nAutoUpdateDisable=0\r\nSilentAutoUpdateServerDomain=%s\r\n' "$1" "$address" \
    >"$drive/windows/syswow64/Pelmaron/Pluvo/pps.cfg"
}

set_player() {  # Plugin version installed
  wine_quiet reg add 'HKLM\Software\Pelmarondi\PluvoPlayerPlugin' /v Version /t REG_SZ /d "$1" /f
  wine_quiet reg add 'HKLM\Software\Pelmarondi\PluvoPlayerPlugin' /v PlayerPath /t REG_SZ \
    /d 'C:\windows\syswow64\Macromed\npplayer.dll' /f
}

state_key='HKLM\SOFTWARE\Pelmarondi\PluvoPlayer'
forget_last_check="wine reg delete '$state_key' /v LastUpdateCheck /f >/dev/null 2>&1 || true"
reset_attempts="wine reg add '$state_key' /v UpdateAttempts /t REG_DWORD /d 0 /f >/dev/null 2>&1 || true"

# A package of SIZE MiB: the test installer followed by filler (it still runs), signed
# with the demo signer of the build's CA, its signing intermediate carried.
# usage: make_package SIZE_MIB OUT
make_package() {
  local size=$1 out=$2 content=$work/content-$1.bin
  if [[ ! -f $content ]]; then
    cp "$build/test_installer.exe" "$content"
    head -c $((size * 1024 * 1024 - $(stat -c %s "$build/test_installer.exe"))) /dev/urandom >>"$content"
  fi
  openssl cms -sign -binary -nodetach -outform DER -md sha256 -signer "$work/server/pki/signer.pem" \
    -inkey "$work/server/pki/signer.key" -certfile "$work/server/pki/intermediate.pem" -in "$content" -out "$out"
}

stage_setup() {
  log "setup: packages, build, prefix, server"
  if [[ $(id -u) -eq 0 ]]; then bash scripts/setup.sh; else sudo bash scripts/setup.sh; fi
  local missing=()
  for p in hyperfine libbenchmark-dev curl; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if ((${#missing[@]})); then
    local sudo=""
    [[ $(id -u) -eq 0 ]] || sudo=sudo
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi

  cmake --preset windows-x86 >/dev/null
  cmake --build --preset windows-x86 --target PluvoPlayerUpdateService trust_ca test_installer bench_drivers >/dev/null
  cmake -S . -B "$hostbuild" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPLUVO_BENCHMARKS=ON >/dev/null
  cmake --build "$hostbuild" --target readers_bench forecast_bench pluvo-publish >/dev/null

  demo_machine_stop "$WINEPREFIX" "$work/server"
  rm -rf "$work"
  mkdir -p "$results"
  demo_machine_start "$WINEPREFIX" "$work/server" "$address"

  mkdir -p "$drive/Program Files/Pluvo" "$drive/bench" "$drive/windows/Pelmaron/Pluvo"
  cp "$build/PluvoPlayerUpdateService.exe" "$drive/Program Files/Pluvo/"
  cp "$build"/bench_*.exe "$drive/bench/"
  write_cfg 0
  wine_quiet "$program_dir\\PluvoPlayerUpdateService.exe" -install
  wine_quiet sc create "$bare" binPath= 'C:\bench\bench_bare_service.exe' type= own start= demand
  wine_quiet sc create "$bare_imports" binPath= 'C:\bench\bench_bare_service_imports.exe' type= own start= demand

  # The download and verification packages, served beside the documents.
  mkdir -p "$docs/bench"
  for size in 1 20 100 1023; do make_package "$size" "$docs/bench/package-$size.p7"; done
  head -c $((50 * 1024 * 1024)) /dev/urandom >"$drive/bench/player-50.bin"
  machine_line >"$results/machine.txt"
}

machine_line() {
  local cpu cores mem winever
  cpu=$(lscpu | sed -n 's/^Model name: *//p' | head -1)
  cores=$(nproc)
  mem=$(awk '/MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo)
  winever=$(wine --version 2>/dev/null)
  echo "$cpu; $cores cores; $mem memory; $winever; $(uname -sr)"
}

ensure_running() {
  # A later stage run on its own: the prefix and the server of the setup stage.
  [[ -d $WINEPREFIX ]] || { echo "run the setup stage first" >&2; exit 1; }
  wineserver -p 2>/dev/null || true
  if [[ ! -f $work/server/nginx/nginx.pid ]]; then
    nginx -p "$work/server/nginx" -c "$work/server/nginx/nginx.conf"
  fi
}

# A timed service start; a start that fails with a Windows error is made once more.
start_cmd() { echo "$root/scripts/bench-start.sh $1"; }
export PLUVO_BENCH_FAILURES=$results/failures.txt

stage_start() {
  log "no-op starts: the service under the service manager until STOPPED, against a bare service"
  set_player 11.2.202.233
  write_cfg 0
  measure start-mode-off "$(start_cmd "$bare")" "$(start_cmd "$service")" "$(start_cmd "$bare_imports")"
  # Silent, a check just made: not due.
  write_cfg 1
  wine_quiet "$program_dir\\PluvoPlayerUpdateService.exe" -setSilentAutoUpdate
  scripts/bench-start.sh "$service" >/dev/null || failed "the start before the not-due starts failed with $?"
  measure start-not-due "$(start_cmd "$bare")" "$(start_cmd "$service")" "$(start_cmd "$bare_imports")"
  # What such a start loads: the program's static imports; the loader log of the installed
  # service's start with no check due (tests/win/no_due_start_loads.sh, in a prefix of its
  # own whose first process carries WINEDEBUG to the service manager and so to the
  # service); and, beside it, the bare service's (as a plain process: its dispatcher call
  # fails after about 10 s under Wine, but everything it loads is loaded before that).
  i686-w64-mingw32-objdump -p "$build/PluvoPlayerUpdateService.exe" | sed -n 's/^\s*DLL Name: //p' \
    >"$results/start-imports.txt" || failed "static imports of the program"
  if scripts/wine-prefix.sh "$work/loader/template" "$build/trust_ca.exe" "$build/tls-ca/ca.der" >/dev/null 2>&1; then
    tests/win/no_due_start_loads.sh "$work/loader" "$build/PluvoPlayerUpdateService.exe" \
      >"$results/start-loaddll.txt" 2>&1 || true
  else
    failed "no prefix for the loader log of a start with no check due"
  fi
  loaded_dlls "$(winpath bench_bare_service.exe)" >"$results/bare-loaddll.txt" || true
}

# The DLLs a Wine process loads, from its loader log (WINEDEBUG=+loaddll), one a line.
loaded_dlls() {
  # shellcheck disable=SC2086
  WINEDEBUG=+loaddll wine $1 2>&1 >/dev/null | sed -n 's/.*Loaded L"\([^"]*\)".*/\1/p' | sed 's/.*\\//' | tr 'A-Z' 'a-z'
}

stage_check() {
  log "full check, nothing to update: the cycle against a raw WinHTTP client making the same requests"
  set_player 11.2.202.233
  write_cfg 1
  measure check-cycle --prepare "$forget_last_check" \
    "wine $(winpath bench_winhttp.exe) https $address $sau/currentmajor.xml $sau/11/xml/version.xml" \
    "wine $(winpath bench_winhttp.exe) https-each $address $sau/currentmajor.xml $sau/11/xml/version.xml" \
    "wine $(winpath bench_cycle.exe)"
  measure check-service --prepare "$forget_last_check" "$(start_cmd "$service")"
  # An empty process, and one that only opens the Root store (Wine imports the host's root
  # certificates into it in every process that opens it, as the first TLS connection does).
  measure process-floor "wine $(winpath bench_winhttp.exe) none" "wine $(winpath bench_winhttp.exe) root-store"
  # What the cycle asked for, to show the floor makes the same requests.
  : >"$work/server/nginx/logs/requests.log"
  eval "$forget_last_check" >/dev/null 2>&1
  local before after
  sleep 0.5
  before=$(tls_closed)
  wine "$(winpath bench_cycle.exe)" >/dev/null 2>&1 || failed "the cycle for the request log: exit $?"
  sleep 0.5
  after=$(tls_closed)
  cp "$work/server/nginx/logs/requests.log" "$results/check-requests.log"
  # The TCP connections that run opened to port 443: each one closed leaves one TIME-WAIT
  # entry on loopback (no other client uses this address).
  echo $((after - before)) >"$results/check-connections.txt"
}

tls_closed() { ss -Htan state time-wait "( sport = :443 or dport = :443 )" | grep -c "$address:443" || true; }

stage_download() {
  log "package download: the service's transfer loop against a raw WinHTTP loop and curl"
  # The large transfers vary a lot from run to run under Wine; fewer runs of them keep
  # the whole suite within its time.
  local -A counts=([1]=5 [20]=3 [100]=2)
  for size in 1 20 100; do
    local path=$sau/bench/package-$size.p7
    # Up to 20 MiB also the raw loop writing each piece to a file, as the transfer does.
    local with_file=()
    ((size > 20)) || with_file=("wine $(winpath bench_winhttp.exe) http-file $address $path $(winpath loop-$size.tmp)")
    count=${counts[$size]} warmup=1 measure "download-$size" \
      "wine $(winpath bench_winhttp.exe) http $address $path" \
      "wine $(winpath bench_download.exe) transfer $address $path" \
      "wine $(winpath bench_winhttp.exe) http-large $address $path" \
      "curl -s -o /dev/null http://$address$path" "${with_file[@]}"
  done
  # The WinHTTP calls of the raw loops on the largest package (asking what is available
  # and reading that, and reading 1 MiB per call without asking), and the transfer's
  # writes to the download file.
  local path=$sau/bench/package-100.p7 mode
  for mode in http http-large; do
    wine "$(winpath bench_winhttp.exe)" "$mode" "$address" "$path" 2>/dev/null | tr -d '\r' | tail -1 \
      >"$results/download-calls-$mode.txt" || failed "call count of the $mode loop"
  done
  wine "$(winpath bench_download.exe)" transfer "$address" "$path" 2>/dev/null | tr -d '\r' | tail -1 \
    >"$results/download-calls-transfer.txt" || failed "write count of the transfer"
  # The whole download of the largest package: transfer, read-back, check, installer.
  count=1 warmup=1 measure download-full-100 "wine $(winpath bench_download.exe) full $address $sau/bench/package-100.p7"
}

stage_digest() {
  log "SHA-256 of a 50 MiB player file: the digest code against sha256sum"
  measure digest-50 "wine $(winpath bench_digest.exe) $(winpath player-50.bin)" "sha256sum $drive/bench/player-50.bin" \
    "wine $(winpath bench_digest.exe) platform $(winpath player-50.bin)"
  local ours theirs
  ours=$(wine "$(winpath bench_digest.exe)" "$(winpath player-50.bin)" 2>/dev/null | tr -d '\r')
  theirs=$(sha256sum "$drive/bench/player-50.bin" | cut -d' ' -f1)
  [[ ${ours,,} == "$theirs" ]] && echo same >"$results/digest-agrees.txt" || echo "differ: $ours $theirs" >"$results/digest-agrees.txt"
}

stage_verify() {
  log "PKCS #7 check of a 100 MiB package: the verifier against openssl cms -verify"
  cp "$docs/bench/package-100.p7" "$drive/bench/package-100.p7"
  cp "$work/content-100.bin" "$drive/bench/content-100.bin"
  # Beside them, one pass of the platform's SHA-256 over the content: the least a check
  # through crypt32 under Wine can take.
  measure verify-100 "wine $(winpath bench_verify.exe) $(winpath package-100.p7)" \
    "openssl cms -verify -binary -inform DER -in $drive/bench/package-100.p7 -CAfile $build/ca/ca.pem -purpose any -out /dev/null" \
    "wine $(winpath bench_digest.exe) platform $(winpath content-100.bin)"
  # One traced check: the content bytes handed to crypt32, and the memory at the start and
  # at the end of the check.
  wine "$(winpath bench_verify.exe)" "$(winpath package-100.p7)" --trace 2>/dev/null | tr -d '\r' \
    >"$results/verify-trace.txt" || failed "traced check: exit $?"
  rm -f "$drive/bench/content-100.bin"
}

# Publishes the tree again with PACKAGE as the release's installer, so that the signed
# manifest lists it (the tree's served packages are in the manifest; one swapped in
# without it is refused as not the one listed), the bench packages kept beside it.
publish_package() {
  # The release build of pluvo-publish: the tests' build has the sanitizers, which take
  # minutes over a package of 1 GiB.
  local release=$work/server/release tool=$hostbuild/tools/publish/pluvo-publish
  [[ -f $release/install_pl.p7.demo ]] || cp "$release/install_pl.p7" "$release/install_pl.p7.demo"
  cp "$1" "$release/install_pl.p7"
  rm -rf "$work/server/tree.new"
  "$tool" build "$release/release.toml" -o "$work/server/tree.new" --ca "$build/ca/ca.pem" \
    --manifest-cert "$work/server/pki/manifest.pem" --manifest-key "$work/server/pki/manifest.key" >/dev/null ||
    failed "the tree with $(basename "$1") was not built"
  mv "$docs/bench" "$work/server/tree.new$sau/bench"
  rm -rf "$work/server/tree"
  mv "$work/server/tree.new" "$work/server/tree"
}

stage_memory() {
  log "peak working set of the service updating with packages of 1, 100 and 1023 MiB"
  write_cfg 1
  # The same service run without a package (a full check, nothing to update): what the
  # process holds besides the package.
  set_player 11.2.202.233
  : >"$results/memory-0.txt"
  for _ in 1 2 3; do
    eval "$forget_last_check"
    scripts/bench-start.sh "$service" --memory | tr -d '\r' | tail -1 >>"$results/memory-0.txt" ||
      failed "peak memory without a package: the start failed with $?"
  done
  set_player 11.1.102.55
  for size in 1 100 1023; do
    publish_package "$docs/bench/package-$size.p7"
    rm -f "$drive/windows/Pelmaron/Pluvo/PluvoInstall.log"
    : >"$results/memory-$size.txt"
    for _ in 1 2 3; do
      eval "$reset_attempts; $forget_last_check"
      scripts/bench-start.sh "$service" --memory | tr -d '\r' | tail -1 >>"$results/memory-$size.txt" ||
        failed "peak memory with $size MiB: the start failed with $?"
    done
    # Each start must have started the installer: no error entry in the log meanwhile.
    iconv -f UTF-16LE -t UTF-8 "$drive/windows/Pelmaron/Pluvo/PluvoInstall.log" 2>/dev/null | grep -c "\[error\]" \
      >"$results/memory-$size-errors.txt" || true
    ((size > 100)) ||
      count=2 warmup=1 measure "update-$size" --prepare "$reset_attempts; $forget_last_check" "$(start_cmd "$service")"
  done
  publish_package "$work/server/release/install_pl.p7.demo"
  cp "$drive/windows/Pelmaron/Pluvo/PluvoInstall.log" "$results/service-install.log" 2>/dev/null || true
  set_player 11.2.202.233
}

stage_micro() {
  log "host microbenchmarks of the readers"
  "$hostbuild/readers_bench" --benchmark_out="$results/readers.json" --benchmark_out_format=json \
    --benchmark_min_time=0.2 >&2
  log "pluvo-publish forecast, grown in machines and days (about 2 minutes)"
  "$hostbuild/forecast_bench" --benchmark_out="$results/forecast.json" --benchmark_out_format=json >&2
}

stage_report() {
  python3 bench/report.py "$results" bench/RESULTS.md
  log "wrote bench/RESULTS.md"
}

stages=("$@")
((${#stages[@]})) || stages=(setup start check download digest verify memory micro report)
trap 'demo_machine_stop "$WINEPREFIX" "$work/server"' EXIT
for stage in "${stages[@]}"; do
  [[ $stage == setup || $stage == micro || $stage == report ]] || ensure_running
  "stage_$stage"
done
