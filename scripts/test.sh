#!/usr/bin/env bash
# Builds and runs every test: native, ASan+UBSan, 32-bit Windows under Wine,
# 64- and 32-bit ARM Linux under qemu-user, the static checks on the
# libraries, the library's tests under memcheck (natively only), then each
# scripts/test-*.sh (cross-build comparison, tools, plugin, fuzzing,
# packages), and the Debian packages for arm64 and armhf.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# One Wine prefix and server for the whole run, stopped at the end.
source scripts/wine-env.sh
trap wine_env_stop EXIT

for preset in dev asan windows aarch64 armhf; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

echo "== scripts/check-binaries.sh"
bash scripts/check-binaries.sh build/dev build/windows --linux build/aarch64 --linux build/armhf

echo "== scripts/valgrind.sh --library"
bash scripts/valgrind.sh --library

for part in scripts/test-*.sh; do
  [ -e "$part" ] || continue
  echo "== $part"
  bash "$part"
done
for arch in arm64 armhf; do
  echo "== scripts/test-package-deb.sh $arch"
  bash scripts/test-package-deb.sh "$arch"
done
echo "== all tests passed"
