#!/bin/sh
# Writes enhance's manual page, gzip-compressed, from the built program's own
# --help and --version, so that it lists every option the build has and
# cannot fall behind. help2man turns `enhance --help` into the page (its
# footer gives the exit status); every subcommand that help names, in a usage
# line "  enhance NAME ..." or under "Subcommands:", gets a section from
# `enhance NAME --help`.
#
#   manpage.sh ENHANCE OUT.1.gz
set -eu
enhance=$1 out=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$enhance" --help >"$work/help"
subcommands=$(awk '
  /^[^ ].*:$/ { listing = ($0 == "Subcommands:"); next }
  listing && /^  [a-z]/ { print $1; next }
  /^  enhance [a-z]/ && $2 ~ /^[a-z][a-z0-9-]*$/ { print $2 }
' "$work/help" | awk '!seen[$0]++')

# help2man reads the page's extra sections from an include file: one
# "COMMANDS" section, each subcommand's own page reduced to a subsection.
{
  [ -z "$subcommands" ] || echo "[COMMANDS]"
  for sub in $subcommands; do
    help2man --no-info --help-option="$sub --help" --version-option=--version "$enhance" |
      awk -v name="$sub" '
        /^\.SH SYNOPSIS/ { printf ".SS \"enhance %s\"\n", name; on = 1; next }
        /^\.SH (DESCRIPTION|OPTIONS)/ { print ".PP"; next }
        /^\.SH / { on = 0 }
        on && /^\.SS / { sub(/^\.SS /, ""); gsub(/"/, ""); print ".PP"; print "\\fB" $0 "\\fR"; next }
        on'
  done
} >"$work/include"

# The help's footer becomes the EXIT STATUS section, and its indented blocks
# (the usage lines) keep their line breaks.
help2man --no-info --section=1 --source=msenhancer \
  --name="render sound files through the stereo mid/side enhancer" \
  --include="$work/include" "$enhance" |
  awk '
    /^\.SS "Exit status:"$/ { print ".SH \"EXIT STATUS\""; next }
    /^\.IP$/ { print; block = 1; first = 1; next }
    /^\./ { block = 0 }
    block && !first { print ".br" }
    block { first = 0 }
    { print }' >"$work/enhance.1"
gzip -9n <"$work/enhance.1" >"$out.tmp"
mv "$out.tmp" "$out"
