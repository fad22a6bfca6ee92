#!/usr/bin/env bash
# Builds and runs every test: native, ASan+UBSan, 32-bit Windows under Wine,
# then each scripts/test-*.sh (cross-build comparison, tools, plugin, fuzzing).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

for preset in dev asan windows; do
  echo "== $preset"
  if [ "$preset" = windows ]; then source scripts/wine-env.sh; fi
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

for part in scripts/test-*.sh; do
  [ -e "$part" ] || continue
  echo "== $part"
  bash "$part"
done
echo "== all tests passed"
