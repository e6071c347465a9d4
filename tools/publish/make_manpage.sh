#!/usr/bin/env bash
# Writes pluvo-publish's man page from its own help: the program's --help and --version,
# and one section per command with that command's --help (help2man).
# usage: make_manpage.sh PLUVO_PUBLISH OUT.1
set -euo pipefail
tool=$1 out=$2
include=$(mktemp)
trap 'rm -f "$include"' EXIT
{
  echo "[COMMANDS]"
  for command in sign verify build refresh revoke lint report forecast pki; do
    echo ".SS $command"
    echo ".nf"
    "$tool" "$command" --help | sed -e 's/\\/\\e/g' -e 's/^\./\\\&./' -e "s#^Usage: [^ ]*#Usage: pluvo-publish#"
    echo ".fi"
  done
  echo "[EXIT STATUS]"
  echo "0 on success (lint: no problem; warnings alone do not fail), 1 when a command finds a problem or"
  echo "cannot do its work, 2 for a usage error (an unknown option, a missing or malformed argument)."
} >"$include"
help2man --no-info --section 1 --name "publish Pluvo Player releases for the update service" \
  --include "$include" --output "$out" "$tool"
