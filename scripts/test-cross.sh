#!/usr/bin/env bash
# The Linux library, the 32-bit Windows DLL and the ARM Linux libraries must
# compute the same bits. Builds the scenario renderer in each build, runs
# each as its ctest does (Windows under Wine, ARM under qemu-user) and
# compares their output files byte for byte with the first build's.
#
#   scripts/test-cross.sh [--record] [preset[=build-dir] ...]
#
# The builds default to dev, windows, aarch64 and armhf. A build without a
# dir reuses build/<preset> when it is configured (scripts/test.sh has just
# built it), else configures build/cross-<preset> from the preset.
#
# The per-scenario digests are also checked against those recorded in
# tests/scenarios/scenarios.sha256: a change there is reported, not failed,
# since an intended change of the output changes them too. --record writes
# the file anew once all builds agree.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
recorded=tests/scenarios/scenarios.sha256
record=0
if [ "${1:-}" = --record ]; then
  record=1
  shift
fi
[ $# -gt 0 ] || set -- dev windows aarch64 armhf

# The command each build's ctest runs the renderer with (Wine or qemu-user
# first, for a build whose programs do not run here), less its output file.
render_command() {  # build dir: one word a line
  ctest --test-dir "$1" --show-only=json-v1 -R '^render_scenarios$' |
    python3 -c 'import json, sys; print("\n".join(json.load(sys.stdin)["tests"][0]["command"][:-1]))'
}

presets=()
dirs=()
for build in "$@"; do
  preset=${build%%=*}
  dir=${build#*=}
  if [ "$dir" = "$build" ]; then
    dir=build/$preset
    [ -f "$dir/CMakeCache.txt" ] || dir=build/cross-$preset
  fi
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake --preset "$preset" -B "$dir" >/dev/null
  fi
  cmake --build "$dir" -j "$jobs" --target render_scenarios msenhancer
  presets+=("$preset")
  dirs+=("$dir")
done

source scripts/wine-env.sh
trap wine_env_stop EXIT

# Each build renders into <dir>/cross/scenarios.bin, with its index beside;
# the output path is relative to the build dir so that Wine needs no drive
# mapping for it.
for dir in "${dirs[@]}"; do
  mkdir -p "$dir/cross"
  rm -f "$dir/cross/scenarios.bin"
  mapfile -t command < <(render_command "$dir")
  (cd "$dir" && "${command[@]}" cross/scenarios.bin) | tr -d '\r' >"$dir/cross/index.txt"
done
native=${dirs[0]}
native_out=$native/cross/scenarios.bin

# Per-scenario digests, so that a change between two commits can be traced
# to the scenarios it touched.
digests() {  # output index
  while read -r index offset length name; do
    [[ $index =~ ^[0-9]+$ ]] || continue
    printf '%s %s\n' "$(tail -c +$((offset + 1)) "$1" | head -c "$length" | sha256sum | cut -d' ' -f1)" "$name"
  done <"$2"
}
digests "$native_out" "$native/cross/index.txt" >"$native/cross/scenarios.sha256"

for k in "${!dirs[@]}"; do
  printf '%-8s %s  %s\n' "${presets[k]}:" "$(sha256sum "${dirs[k]}/cross/scenarios.bin" | cut -d' ' -f1)" \
    "${dirs[k]}/cross/scenarios.bin"
done
tail -n 1 "$native/cross/index.txt"

# Each other build against the first: the same scenario list, the same bytes;
# else the first difference (its offset and the scenario it falls in) and
# how many bytes differ in all.
failed=0
for k in "${!dirs[@]}"; do
  [ "$k" -gt 0 ] || continue
  other=${dirs[k]}
  other_out=$other/cross/scenarios.bin
  name="${presets[0]} and ${presets[k]}"
  if ! cmp -s "$native/cross/index.txt" "$other/cross/index.txt"; then
    echo "FAIL: $name rendered different scenario lists" >&2
    diff "$native/cross/index.txt" "$other/cross/index.txt" | head -n 20 >&2
    failed=1
    continue
  fi
  if cmp -s "$native_out" "$other_out"; then
    echo "ok: $name: $(stat -c %s "$native_out") bytes identical"
    continue
  fi
  failed=1
  first=$(cmp "$native_out" "$other_out" 2>&1 | sed -n 's/.* differ: byte \([0-9]*\),.*/\1/p') || true
  if [ -z "$first" ]; then
    echo "FAIL: $name: outputs differ in length:" >&2
    cmp "$native_out" "$other_out" >&2 || true
    continue
  fi
  offset=$((first - 1))
  scenario=$(awk -v o="$offset" '$1 ~ /^[0-9]+$/ && o >= $2 && o < $2 + $3 {
    print "scenario " $1 " (" $4 "), byte " o - $2 " of " $3 }' "$native/cross/index.txt")
  count=$(cmp -l "$native_out" "$other_out" | wc -l || true)
  echo "FAIL: $name: outputs differ; first difference at offset $offset, in $scenario; $count bytes differ" >&2
  echo "byte number (from 1), then the byte in octal, ${presets[0]} and ${presets[k]}:" >&2
  cmp -l "$native_out" "$other_out" | head -n 8 >&2 || true
done
[ "$failed" = 0 ] || exit 1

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
