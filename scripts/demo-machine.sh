# Sourced by the demo, the soak and the benchmarks, from the project's root with $build
# set to the windows-x86 build folder: a throwaway Wine prefix that talks to the demo
# update server (scripts/demo-server.sh).
source scripts/wine-env.sh

# demo_machine_stop PREFIX SERVER_DIR: stops what a run left running, the demo server of
# SERVER_DIR and the prefix's wineserver.
demo_machine_stop() {
  if [[ -d $2 ]]; then scripts/demo-server.sh stop "$2"; fi
  if [[ -d $1 ]]; then WINEPREFIX=$1 wineserver -k >/dev/null 2>&1 || true; fi
}

# demo_machine_start PREFIX SERVER_DIR ADDRESS [INSTALLER_EXE]: a new prefix at PREFIX, copied from the
# tests' template (made when missing; it trusts the build's TLS test CA, never the
# package CA), its wineserver kept running, and the demo release published into
# SERVER_DIR and served on ADDRESS, its package carrying INSTALLER_EXE (default: the
# test installer, which only records how it was started).
demo_machine_start() {
  scripts/wine-prefix.sh "$build/wine/template" "$build/trust_ca.exe" "$build/tls-ca/ca.der" >/dev/null
  rm -rf "$1"
  mkdir -p "$(dirname "$1")" "$2"
  cp -a "$build/wine/template" "$1"
  WINEPREFIX=$1 wineserver -p 2>/dev/null || true
  scripts/demo-server.sh start "$2" "$3" "$build/ca" "$build/tls-ca" "${4:-$build/test_installer.exe}"
}
