#!/usr/bin/env bash
# A replaced PLUVO_TRUSTED_CA file is embedded by the next build, without configuring
# again. Configures a scratch Windows build with two CAs of its own (a primary and a
# backup), builds the embedded data, replaces the primary's certificate and builds again.
# usage: trusted_ca_rebuild.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

make_ca() {
  openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=$1" -keyout "$work/$1.key" \
    -outform DER -out "$2" 2>/dev/null
}
first_bytes() { od -An -tx1 -N48 "$1" | tr -s ' \n' ' ' | sed 's/^ //; s/ $//'; }
embedded() { grep -c "$(first_bytes "$1" | sed 's/\([0-9a-f][0-9a-f]\)/0x\1,/g; s/ //g')" "$2" || true; }

make_ca first "$work/ca.der"
make_ca backup "$work/backup.der"
cmake -S "$source_dir" -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-i686.cmake" \
  -DPLUVO_TRUSTED_CA="$work/ca.der;$work/backup.der" >/dev/null
out=$work/build/generated/trusted_ca_data.cpp
ninja -C "$work/build" generated/trusted_ca_data.cpp >/dev/null
[[ $(embedded "$work/ca.der" "$out") == 1 ]] || { echo "FAIL: the first certificate is not embedded"; exit 1; }
[[ $(embedded "$work/backup.der" "$out") == 1 ]] || { echo "FAIL: the backup certificate is not embedded"; exit 1; }

sleep 1  # a newer modification time than the generated file
make_ca second "$work/ca.der"
ninja -C "$work/build" generated/trusted_ca_data.cpp >/dev/null
if [[ $(embedded "$work/ca.der" "$out") != 1 ]]; then
  echo "FAIL: the replaced certificate was not embedded by the next build"
  exit 1
fi
[[ $(embedded "$work/backup.der" "$out") == 1 ]] || { echo "FAIL: the backup is no longer embedded"; exit 1; }
echo "replaced certificate embedded by the next build"
