#!/usr/bin/env bash
# Checks the shape of the built executable with binutils, independently of Windows:
# PE32 for Intel 386, console subsystem, wide entry point, no runtime DLL of the
# compiler (the C and C++ runtimes are linked in statically). Which system DLLs it may
# import is checked by tests/build/import_table.sh.
set -euo pipefail
exe=$1
objdump=i686-w64-mingw32-objdump
headers=$($objdump -p "$exe")
fail() { echo "FAIL: $*"; exit 1; }
kind=$(file "$exe")
grep -q 'PE32 executable (console) Intel 80386' <<<"$kind" || fail "not a PE32 console executable for i386: $(file "$exe")"
grep -q 'Subsystem.*00000003' <<<"$headers" || fail "subsystem is not the console"
symbols=$($objdump -t "$exe")
grep -qw "_wmain" <<<"$symbols" || fail "no wide-character entry point wmain"
for runtime in libstdc++-6.dll libgcc_s_dw2-1.dll libgcc_s_sjlj-1.dll libwinpthread-1.dll; do
  grep -q "$runtime" <<<"$headers" && fail "depends on $runtime"
done
echo "ok: $(grep 'DLL Name:' <<<"$headers" | awk '{print $3}' | tr '\n' ' ')"
