#!/usr/bin/env bash
# Writes pluvo-publish's man page from its own help: the program's --help and --version,
# one section per command it lists with that command's --help (help2man), and the
# formats of the release description and the fleet file, each with its example from
# EXAMPLES (release.toml, fleet.toml; the host tests read both with the tool's readers).
# usage: make_manpage.sh PLUVO_PUBLISH OUT.1 EXAMPLES
set -euo pipefail
tool=$1 out=$2 examples=$3
include=$(mktemp)
trap 'rm -f "$include"' EXIT

# Text for a no-fill block: backslashes, a leading control character and hyphens
# escaped, so that roff shows each line as written.
roff_literal() {
  sed -e 's/\\/\\e/g' -e 's/^\([.\x27[]\)/\\\&\1/' -e 's/-/\\-/g' "$@"
}

# A file as an indented literal block.
example() {
  echo ".PP"
  echo ".RS 4"
  echo ".nf"
  roff_literal "$1"
  echo ".fi"
  echo ".RE"
}

{
  echo "[COMMANDS]"
  # Every command the program lists, in its order, so that a new one gets its section.
  commands=$("$tool" --help | sed -n '/^Subcommands:/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p')
  [[ -n $commands ]] || { echo "make_manpage.sh: $tool --help lists no command" >&2; exit 1; }
  for command in $commands; do
    echo ".SS $command"
    echo ".nf"
    "$tool" "$command" --help | sed -e 's/\\/\\e/g' -e 's/^\./\\\&./' -e "s#^Usage: [^ ]*#Usage: pluvo-publish#"
    echo ".fi"
  done

  cat <<'EOF'
[RELEASE DESCRIPTION]
The release description that \fBbuild\fR reads is TOML; the files it names are relative
to it. \fBcheck_frequency\fR is the number of days between a client's checks (1 to 3).
The table \fB[release]\fR is the release channel: \fBmajor\fR, the current generation,
and optionally \fBloud_version\fR. Below it, one table per server directory and variant
(\fBActiveX\fR, \fBPlugin\fR, \fBPepper\fR):
.TP
.B current
read by the clients of the current generation and by those two or more behind;
.TP
.B previous
read by the clients exactly one generation behind, and only by them (without it they
are never updated; \fBlint\fR warns);
.TP
.B loud
read by the clients at exactly \fBloud_version\fR instead of their generation's
directory.
.PP
A variant's table gives the offered \fBversion\fR (four numbers) and the
\fBinstaller\fR's signed package; optionally \fBmin_version\fR (older installations are
left alone), \fBrollout\fR (the percentage of the machines offered the version, 0 to
100, or a ramp: steps \fB{ from = TIME, percent = P }\fR in increasing time, whose step
in force at \fBbuild \-\-at\fR TIME, by default now, is written) and patch offers (\fB[[...patch]]\fR): a folder \fBpath\fR below install/patch/, its
signed \fBpackage\fR, and the installed player files it applies to, as files to digest
(\fBfile32\fR, \fBfile64\fR) or as their SHA\-256 in lower-case hexadecimal
(\fBhash32\fR, \fBhash64\fR). 64-bit Windows clients compare the 64-bit digest: an offer
without one never applies there. \fB[beta]\fR, optional, holds the same tables for the
beta channel; without it, beta clients are offered what release clients are.
\fBbuild\fR refuses, naming the field, a description the service could not follow.
An example:
EOF
  example "$examples/release.toml"

  cat <<'EOF'
[FLEET FILE]
The fleet file that \fBforecast\fR reads is TOML too. At its top: when the tree goes
live (\fBpublished\fR, a date-time with its offset), the \fBdays\fR simulated (1 to 60),
the \fBseed\fR, the \fBsample\fR of machines simulated, the share of installer runs that
install (\fBinstaller_success\fR) and whether a successful one runs the service's
\-install as the player's installers do (\fBinstaller_resets_schedule\fR). Optionally
\fB[rollout]\fR, a percentage per variant read instead of the tree's. Then one
\fB[[group]]\fR table per kind of machine: how many \fBmachines\fR, \fBwindows\fR ("7" or
"8"), \fBbeta\fR, the \fBinstalled\fR version per variant, optionally the installed
files' \fBdigests\fR ("HASH32" or "HASH32,HASH64"), \fButc_offset\fR in hours, the share
of the machines on in each local hour (\fBhours\fR and \fBweekend_hours\fR, one share or
24), and the schedule at publication (\fBcheck_frequency\fR, \fBlast_check_spread\fR in
days, and the shares \fBnever_checked\fR and \fBwithout_machine_guid\fR). An error names
the key at fault. An example:
EOF
  example "$examples/fleet.toml"

  echo "[EXIT STATUS]"
  echo "0 on success (lint: no problem; warnings alone do not fail), 1 when a command finds a problem or"
  echo "cannot do its work, 2 for a usage error (an unknown option, a missing or malformed argument)."
} >"$include"
help2man --no-info --section 1 --name "publish Pluvo Player releases for the update service" \
  --include "$include" --output "$out" "$tool"
