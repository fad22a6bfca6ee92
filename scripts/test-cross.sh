#!/usr/bin/env bash
# Every build must compute the same bits. Builds the scenario renderer
# natively and for each cross target, runs each (a Windows one under Wine, of
# its architecture; any other under the emulator its toolchain names: ARM
# Linux under qemu-user, WebAssembly under node) and compares their output files byte for byte with
# the native one.
#
#   scripts/test-cross.sh [--record] [cross-preset...]
#
# The builds are build/dev and build/<cross-preset>, configured from their
# presets unless they are (scripts/test.sh has just built them). The cross
# presets default to windows (x86), windows64 (x64), aarch64, armhf and
# wasm.
#
# The per-scenario digests are also checked against those recorded in
# tests/scenarios/scenarios.sha256: a change there is reported, not failed,
# since an intended change of the output changes them too. --record writes
# the file anew once every build agrees.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
recorded=tests/scenarios/scenarios.sha256
record=0
if [ "${1:-}" = --record ]; then
  record=1
  shift
fi
case ${1:-} in -*) echo "usage: $0 [--record] [cross-preset...]" >&2; exit 2 ;; esac
cross_presets=("$@")
[ $# -gt 0 ] || cross_presets=(windows windows64 aarch64 armhf wasm)

# Builds the renderer in build/<preset> and renders into its cross/ folder,
# which keeps the output and the index printed beside it.
render() {  # preset
  local dir=build/$1 command
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake --preset "$1" >/dev/null
  fi
  cmake --build "$dir" -j "$jobs" --target render_scenarios msenhancer >/dev/null
  mapfile -t command <"$dir/cross/render_command"
  # Wine needs the prefix of the program's architecture.
  if [ "$(basename "${command[0]}")" = wine ]; then
    case $(file -b "${command[-1]}") in
      PE32+*) source scripts/lib/wine-env.sh win64 ;;
      *) source scripts/lib/wine-env.sh win32 ;;
    esac
  fi
  rm -f "$dir/cross/scenarios.bin"
  # The output path is relative to the build dir, so that Wine needs no
  # drive mapping for it; a Windows program finds msenhancer.dll beside it.
  (cd "$dir" && "${command[@]}" cross/scenarios.bin) | tr -d '\r' >"$dir/cross/index.txt"
}
trap 'if declare -F wine_env_stop >/dev/null; then wine_env_stop; fi' EXIT
native=build/dev
render dev
for preset in "${cross_presets[@]}"; do render "$preset"; done
native_out=$native/cross/scenarios.bin

# Per-scenario digests, so that a change between two commits can be traced
# to the scenarios it touched.
source scripts/lib/scenario-digests.sh
scenario_digests "$native_out" "$native/cross/index.txt" >"$native/cross/scenarios.sha256"

echo "native:    $(sha256sum "$native_out" | cut -d' ' -f1)  $native_out"

# Each cross build against the native one: the first difference, its offset,
# the scenario it falls in, and how many bytes differ in all.
failures=0
for preset in "${cross_presets[@]}"; do
  dir=build/$preset out=build/$preset/cross/scenarios.bin
  printf '%-10s %s  %s\n' "$preset:" "$(sha256sum "$out" | cut -d' ' -f1)" "$out"
  if ! cmp -s "$native/cross/index.txt" "$dir/cross/index.txt"; then
    echo "FAIL: $preset rendered another scenario list than the native build" >&2
    diff "$native/cross/index.txt" "$dir/cross/index.txt" | head -n 20 >&2
    failures=$((failures + 1))
    continue
  fi
  cmp -s "$native_out" "$out" && continue
  failures=$((failures + 1))
  first=$(cmp "$native_out" "$out" 2>&1 | sed -n 's/.* differ: byte \([0-9]*\),.*/\1/p') || true
  if [ -z "$first" ]; then
    echo "FAIL: $preset's output differs in length:" >&2
    cmp "$native_out" "$out" >&2 || true
    continue
  fi
  offset=$((first - 1))
  scenario=$(awk -v o="$offset" '$1 ~ /^[0-9]+$/ && o >= $2 && o < $2 + $3 {
    print "scenario " $1 " (" $4 "), byte " o - $2 " of " $3 }' "$native/cross/index.txt")
  count=$(cmp -l "$native_out" "$out" | wc -l || true)
  echo "FAIL: $preset's output differs; first difference at offset $offset, in $scenario; $count bytes differ" >&2
  echo "byte number (from 1), then the byte in octal, native and $preset:" >&2
  cmp -l "$native_out" "$out" | head -n 8 >&2 || true
done
tail -n 1 "$native/cross/index.txt"
[ "$failures" = 0 ] || exit 1

echo "ok: $(stat -c %s "$native_out") bytes identical in ${#cross_presets[@]} cross build(s) and the native one"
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
