#!/usr/bin/env bash
# The Windows release archive as an integrator gets it, and the DLL's
# reproducibility:
#   - two clean builds of the DLL, in folders of different names, give the
#     same bytes (DLL and import library), which are those of the tested
#     build, and hold neither folder's path nor the source folder's;
#   - cpack makes the ZIP with exactly the files the guide lists, SHA256SUMS
#     matches them, and its DLL is the tested one;
#   - the example host from the archive, built with mingw-w64 against the
#     archive's header and import library, runs under Wine from the unpacked
#     archive on the archive's DLL, linked and loaded by name.
#
#   scripts/test-package-windows.sh [windows-build-dir]
#
# The default reuses build/windows when it is configured (scripts/test.sh has
# just built it), else configures build/package-windows.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
jobs=$(nproc)
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
ok() { echo "ok:   $*"; }

if [ $# -eq 1 ]; then
  build=$1
elif [ -f build/windows/CMakeCache.txt ]; then
  build=build/windows
else
  build=build/package-windows
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake --preset windows -B "$build" >/dev/null
fi
cmake --build "$build" -j "$jobs" --target msenhancer

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# ---- Reproducible: two clean builds ----------------------------------------
clean_builds=(build/repro-1 build/repro-second)
for dir in "${clean_builds[@]}"; do
  rm -rf "$dir"
  cmake --preset windows -B "$dir" -DMSE_BUILD_TESTS=OFF >/dev/null
  cmake --build "$dir" -j "$jobs" --target msenhancer >/dev/null
done
for file in msenhancer.dll libmsenhancer.dll.a; do
  a=${clean_builds[0]}/$file b=${clean_builds[1]}/$file
  if cmp -s "$a" "$b" && cmp -s "$a" "$build/$file"; then
    ok "$file: the same bytes from two clean builds and the tested build ($(sha256sum <"$a" | cut -c1-16)...)"
  else
    fail "$file differs between builds: $(sha256sum "$a" "$b" "$build/$file" | tr '\n' ' ')"
  fi
  for path in "$src" "$(realpath "${clean_builds[0]}")" "$(realpath "$build")"; do
    if grep -qaF "$path" "$a"; then fail "$file holds the path $path"; fi
  done
done
ok "no build or source path in the DLL or its import library"
rm -rf "${clean_builds[@]}"

# ---- The archive ----------------------------------------------------------
cpack --config "$build/CPackConfig.cmake" -B "$work/cpack" >/dev/null
zip=$(ls "$work"/cpack/msenhancer-*-win32.zip)
top=$(basename "$zip" .zip)
unzip -q "$zip" -d "$work/unpacked"
dir=$work/unpacked/$top
listing=$(cd "$dir" && find . -type f | sed 's|^\./||' | sort | tr '\n' ' ')
expected="INTEGRATING.md LICENSE.txt SHA256SUMS bin/msenhancer.dll example/example_host.c include/msenhancer.h lib/libmsenhancer.dll.a lib/msenhancer.def "
[ "$listing" = "$expected" ] && ok "$top.zip holds: $listing" || fail "$top.zip holds: $listing; expected: $expected"
if (cd "$dir" && sha256sum --quiet -c SHA256SUMS) && [ "$(wc -l <"$dir/SHA256SUMS")" = 7 ]; then
  ok "SHA256SUMS covers and matches the other 7 files"
else
  fail "SHA256SUMS: $(cat "$dir/SHA256SUMS")"
fi
cmp -s "$dir/bin/msenhancer.dll" "$build/msenhancer.dll" && ok "the archive's DLL is the tested one" ||
  fail "the archive's DLL differs from $build/msenhancer.dll"

# ---- The example host from the unpacked archive ----------------------------
if (cd "$dir" && i686-w64-mingw32-gcc -std=c99 -Wall -Wextra -Werror -pedantic -Iinclude \
      example/example_host.c -Llib -lmsenhancer -o bin/example_host.exe) 2>"$work/cc"; then
  ok "example host builds against the archive's header and import library"
else
  fail "example host build: $(cat "$work/cc")"
fi
imports=$(i686-w64-mingw32-objdump -p "$dir/bin/example_host.exe" | awk '/DLL Name:/ { print $3 }')
if grep -qx msenhancer.dll <<<"$imports"; then
  ok "example host imports from msenhancer.dll"
else
  fail "example host does not import from msenhancer.dll"
fi

source scripts/wine-env.sh win32
trap 'wine_env_stop; rm -rf "$work"' EXIT
if (cd "$dir" && wine bin/example_host.exe) >"$work/run" 2>&1; then
  ok "example host runs under Wine: $(tail -1 "$work/run")"
else
  fail "example host under Wine:"$'\n'"$(cat "$work/run")"
fi
sed 's/^/      /' "$work/run"
# The DLL it loaded by name is the archive's.
winpath=$(winepath -w "$dir/bin/msenhancer.dll" 2>/dev/null)
grep -qiF "loaded $winpath" "$work/run" && ok "loaded by name from the unpacked archive" ||
  fail "the example loaded another DLL than $winpath"

if [ "$failures" -ne 0 ]; then
  echo "$failures Windows package check(s) failed" >&2
  exit 1
fi
echo "all Windows package checks passed"
