#!/usr/bin/env bash
# The Linux library and the 32-bit Windows DLL must compute the same bits.
# Builds the scenario renderer both ways, runs both (the Windows one under
# Wine) and compares their output files byte for byte.
#
#   scripts/test-cross.sh [--record] [native-build-dir windows-build-dir]
#
# Without build dirs it reuses build/dev and build/windows when they are
# configured (scripts/test.sh has just built them), else configures
# build/cross-native and build/cross-windows from the dev and windows presets.
#
# The per-scenario digests are also checked against those recorded in
# tests/scenarios/scenarios.sha256: a change there is reported, not failed,
# since an intended change of the output changes them too. --record writes
# the file anew once both builds agree.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
recorded=tests/scenarios/scenarios.sha256
record=0
if [ "${1:-}" = --record ]; then
  record=1
  shift
fi

if [ $# -eq 2 ]; then
  native=$1
  windows=$2
elif [ $# -eq 0 ]; then
  if [ -f build/dev/CMakeCache.txt ] && [ -f build/windows/CMakeCache.txt ]; then
    native=build/dev
    windows=build/windows
  else
    native=build/cross-native
    windows=build/cross-windows
  fi
else
  echo "usage: $0 [--record] [native-build-dir windows-build-dir]" >&2
  exit 2
fi

configure() {  # preset dir
  if [ ! -f "$2/CMakeCache.txt" ]; then
    cmake --preset "$1" -B "$2" >/dev/null
  fi
  cmake --build "$2" -j "$jobs" --target render_scenarios msenhancer
}
configure dev "$native"
configure windows "$windows"

source scripts/wine-env.sh
trap wine_env_stop EXIT

mkdir -p "$native/cross" "$windows/cross"
native_out=$native/cross/scenarios.bin
windows_out=$windows/cross/scenarios.bin
rm -f "$native_out" "$windows_out"

"$native/tests/scenarios/render_scenarios" "$native_out" >"$native/cross/index.txt"
# The program finds msenhancer.dll beside it; the output path is relative to
# the build dir so that Wine needs no drive mapping for it.
(cd "$windows" && wine ./render_scenarios.exe cross/scenarios.bin) |
  tr -d '\r' >"$windows/cross/index.txt"

# Per-scenario digests, so that a change between two commits can be traced
# to the scenarios it touched.
digests() {  # output index
  while read -r index offset length name; do
    [[ $index =~ ^[0-9]+$ ]] || continue
    printf '%s %s\n' "$(tail -c +$((offset + 1)) "$1" | head -c "$length" | sha256sum | cut -d' ' -f1)" "$name"
  done <"$2"
}
digests "$native_out" "$native/cross/index.txt" >"$native/cross/scenarios.sha256"

summary=$(tail -n 1 "$native/cross/index.txt")
echo "native:  $(sha256sum "$native_out" | cut -d' ' -f1)  $native_out"
echo "windows: $(sha256sum "$windows_out" | cut -d' ' -f1)  $windows_out"
echo "$summary"

if ! cmp -s "$native/cross/index.txt" "$windows/cross/index.txt"; then
  echo "FAIL: the two builds rendered different scenario lists" >&2
  diff "$native/cross/index.txt" "$windows/cross/index.txt" | head -n 20 >&2
  exit 1
fi

if cmp -s "$native_out" "$windows_out"; then
  echo "ok: $(stat -c %s "$native_out") bytes identical"
  if [ "$record" = 1 ]; then
    cp "$native/cross/scenarios.sha256" "$recorded"
    echo "recorded $(wc -l <"$recorded") scenario digests in $recorded"
  elif [ ! -f "$recorded" ]; then
    echo "note: no $recorded to compare with"
  elif cmp -s "$recorded" "$native/cross/scenarios.sha256"; then
    echo "ok: every scenario as recorded in $recorded"
  else
    changed=$(diff "$recorded" "$native/cross/scenarios.sha256" | grep -c '^>' || true)
    echo "NOTE: $changed scenario(s) render differently from $recorded (not a failure;"
    echo "      if the change is intended, run scripts/test-cross.sh --record):"
    diff "$recorded" "$native/cross/scenarios.sha256" | sed -n 's/^> [0-9a-f]* /      /p' | head -n 20
  fi
  exit 0
fi

# First difference: its offset, the scenario it falls in, and how many bytes
# differ in all.
first=$(cmp "$native_out" "$windows_out" 2>&1 | sed -n 's/.* differ: byte \([0-9]*\),.*/\1/p') || true
if [ -z "$first" ]; then
  echo "FAIL: outputs differ in length:" >&2
  cmp "$native_out" "$windows_out" >&2 || true
  exit 1
fi
offset=$((first - 1))
scenario=$(awk -v o="$offset" '$1 ~ /^[0-9]+$/ && o >= $2 && o < $2 + $3 {
  print "scenario " $1 " (" $4 "), byte " o - $2 " of " $3 }' "$native/cross/index.txt")
count=$(cmp -l "$native_out" "$windows_out" | wc -l || true)
echo "FAIL: outputs differ; first difference at offset $offset, in $scenario; $count bytes differ" >&2
echo "byte number (from 1), then the byte in octal, native and windows:" >&2
cmp -l "$native_out" "$windows_out" | head -n 8 >&2 || true
exit 1
