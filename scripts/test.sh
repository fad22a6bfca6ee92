#!/usr/bin/env bash
# Builds and runs every test: native, ASan+UBSan, 32-bit and 64-bit Windows
# under Wine, 64- and 32-bit ARM Linux under qemu-user, WebAssembly under
# node, the static checks on
# the five libraries, the library's tests under memcheck (natively only), then
# each scripts/test-*.sh (cross-build comparison, tools, plugin, fuzzing,
# packages), and the Debian packages for arm64 and armhf.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# One Wine prefix and server per architecture for the whole run, stopped at
# the end; each Windows test preset names its prefix.
source scripts/wine-env.sh win64
source scripts/wine-env.sh win32
trap wine_env_stop EXIT

for preset in dev asan windows windows64 aarch64 armhf wasm; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

echo "== scripts/check-binaries.sh"
bash scripts/check-binaries.sh build/dev build/windows build/windows64 --linux build/aarch64 --linux build/armhf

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
