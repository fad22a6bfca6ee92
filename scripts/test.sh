#!/usr/bin/env bash
# Builds and runs every test: native, ASan+UBSan, 32-bit and 64-bit Windows
# under Wine, 64- and 32-bit ARM Linux under qemu-user, WebAssembly under
# node, the static checks on the five libraries, the library's tests under
# memcheck (natively only), then each scripts/test-*.sh (cross-build comparison, tools, plugin, fuzzing,
# packages), and the Debian packages for arm64 and armhf. Prints the seconds
# each part took at the end.
#
#   scripts/test.sh            every part, in that order
#   scripts/test.sh PART...    only these (scripts/test.sh --list names them),
#                              for instance `scripts/test.sh dev test-live`
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs CTEST_PARALLEL_LEVEL=$jobs

# The parts, in the order a whole run takes them: a preset's name runs its
# workflow (or, for Windows, configure, build and ctest in its Wine prefix).
parts=(dev asan windows windows64 aarch64 armhf wasm check-binaries valgrind)
for script in scripts/test-*.sh; do
  [ -e "$script" ] || continue
  name=${script#scripts/}
  parts+=("${name%.sh}")
done
parts+=(package-deb-arm64 package-deb-armhf)

if [ "${1:-}" = --list ]; then
  printf '%s\n' "${parts[@]}"
  exit 0
fi
chosen=("${parts[@]}")
if [ $# -gt 0 ]; then
  for want in "$@"; do
    printf '%s\n' "${parts[@]}" | grep -qx -- "$want" ||
      { echo "test.sh: no part '$want' (scripts/test.sh --list names them)" >&2; exit 2; }
  done
  chosen=("$@")
fi

# One Wine prefix and server per architecture for the whole run, stopped at
# the end; each Windows test preset names its prefix.
wine_started=0
start_wine() {
  [ "$wine_started" = 1 ] && return
  source scripts/lib/wine-env.sh win64
  source scripts/lib/wine-env.sh win32
  trap wine_env_stop EXIT
  wine_started=1
}

run_part() {
  case $1 in
    dev|asan|aarch64|armhf|wasm)
      cmake --workflow --preset "$1" ;;
    windows|windows64)
      start_wine
      cmake --preset "$1" >/dev/null
      cmake --build --preset "$1"
      ctest --preset "$1" ;;
    check-binaries)
      bash scripts/check-binaries.sh build/dev build/windows build/windows64 --linux build/aarch64 --linux build/armhf ;;
    valgrind)
      bash scripts/valgrind.sh --library ;;
    package-deb-*)
      bash scripts/test-package-deb.sh "${1#package-deb-}" ;;
    test-*)
      bash "scripts/$1.sh" ;;
  esac
}

times=()
for part in "${chosen[@]}"; do
  echo "== $part"
  started=$SECONDS
  run_part "$part"
  times+=("$(printf '%6d s  %s' $((SECONDS - started)) "$part")")
done
echo "== seconds per part"
printf '%s\n' "${times[@]}"
echo "== all tests passed"
