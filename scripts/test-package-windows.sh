#!/usr/bin/env bash
# The Windows release archives (win32: the x86 DLL, win64: the x64 DLL) as an
# integrator gets them, and the DLLs' reproducibility. For each:
#   - two clean builds of the DLL, in folders of different names, give the
#     same bytes (DLL and import libraries), which are those of the tested
#     build, and hold neither folder's path nor the source folder's;
#   - cpack makes the ZIP with exactly the files the guide lists, SHA256SUMS
#     matches them, and its DLL is the tested one;
#   - the example host from the archive, built with mingw-w64 against the
#     archive's header and import library, runs under Wine from the unpacked
#     archive on the archive's DLL, linked and loaded by name;
#   - a host built as an MSVC toolchain builds it (clang's *-pc-windows-msvc
#     target, lld-link, msenhancer.lib, no C runtime) runs under Wine on the
#     archive's DLL and writes the bytes the same host writes natively on
#     the Linux library (build/dev).
#
#   scripts/test-package-windows.sh [windows-preset...]
#
# The presets default to windows and windows64; each archive comes from
# build/<preset>, configured unless it is (scripts/test.sh has just built it).
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
jobs=$(nproc)
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
ok() { echo "ok:   $*"; }

presets=("$@")
[ $# -gt 0 ] || presets=(windows windows64)

work=$(mktemp -d)
trap 'if declare -F wine_env_stop >/dev/null; then wine_env_stop; fi; rm -rf "$work"' EXIT

# The MSVC host's reference: the same source on the Linux library.
[ -f build/dev/CMakeCache.txt ] || cmake --preset dev >/dev/null
cmake --build build/dev -j "$jobs" --target msenhancer
cc -std=c99 -Wall -Wextra -Werror -Ibuild/dev/include tests/windows/msvc_host.c \
  -Lbuild/dev -lmsenhancer -Wl,-rpath,"$src/build/dev" -o "$work/msvc_host"
"$work/msvc_host" >"$work/msvc_host.native"

for preset in "${presets[@]}"; do
  build=build/$preset
  echo "-- $preset"
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake --preset "$preset" >/dev/null
  fi
  cmake --build "$build" -j "$jobs" --target msenhancer
  case $(file -b "$build/msenhancer.dll") in
    PE32+*) triple=x86_64-w64-mingw32 msvc=x86_64-pc-windows-msvc machine=x64 arch=win64 dlltool=i386:x86-64 ;;
    *) triple=i686-w64-mingw32 msvc=i686-pc-windows-msvc machine=x86 arch=win32 dlltool=i386 ;;
  esac

  # ---- Reproducible: two clean builds --------------------------------------
  clean_builds=(build/repro-1 build/repro-second)
  for dir in "${clean_builds[@]}"; do
    rm -rf "$dir"
    cmake --preset "$preset" -B "$dir" -DMSE_BUILD_TESTS=OFF >/dev/null
    cmake --build "$dir" -j "$jobs" --target msenhancer >/dev/null
  done
  for file in msenhancer.dll libmsenhancer.dll.a msenhancer.lib; do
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
  ok "no build or source path in the DLL or its import libraries"
  rm -rf "${clean_builds[@]}"

  # ---- The archive --------------------------------------------------------
  cpack --config "$build/CPackConfig.cmake" -B "$work/cpack-$preset" >/dev/null
  zip=$(ls "$work/cpack-$preset"/msenhancer-*-"$arch".zip)
  top=$(basename "$zip" .zip)
  unzip -q "$zip" -d "$work/unpacked"
  dir=$work/unpacked/$top
  listing=$(cd "$dir" && find . -type f | sed 's|^\./||' | sort | tr '\n' ' ')
  expected="INTEGRATING.md LICENSE.txt SHA256SUMS bin/msenhancer.dll example/example_host.c include/msenhancer.h lib/libmsenhancer.dll.a lib/msenhancer.def lib/msenhancer.lib "
  [ "$listing" = "$expected" ] && ok "$top.zip holds: $listing" || fail "$top.zip holds: $listing; expected: $expected"
  if (cd "$dir" && sha256sum --quiet -c SHA256SUMS) && [ "$(wc -l <"$dir/SHA256SUMS")" = 8 ]; then
    ok "SHA256SUMS covers and matches the other 8 files"
  else
    fail "SHA256SUMS: $(cat "$dir/SHA256SUMS")"
  fi
  cmp -s "$dir/bin/msenhancer.dll" "$build/msenhancer.dll" && ok "the archive's DLL is the tested one" ||
    fail "the archive's DLL differs from $build/msenhancer.dll"

  # ---- The example host from the unpacked archive ----------------------------
  if (cd "$dir" && $triple-gcc -std=c99 -Wall -Wextra -Werror -pedantic -Iinclude \
        example/example_host.c -Llib -lmsenhancer -o bin/example_host.exe) 2>"$work/cc"; then
    ok "example host builds against the archive's header and import library"
  else
    fail "example host build: $(cat "$work/cc")"
  fi
  imports=$($triple-objdump -p "$dir/bin/example_host.exe" | awk '/DLL Name:/ { print $3 }')
  if grep -qx msenhancer.dll <<<"$imports"; then
    ok "example host imports from msenhancer.dll"
  else
    fail "example host does not import from msenhancer.dll"
  fi

  source scripts/lib/wine-env.sh "$arch"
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

  # ---- An MSVC-ABI host on msenhancer.lib ------------------------------------
  # kernel32's import library in the format an MSVC toolchain has (mingw-w64's
  # is not SafeSEH-compatible, which lld-link requires on x86).
  printf 'LIBRARY KERNEL32.dll\nEXPORTS\n    GetStdHandle@4\n    WriteFile@20\n    ExitProcess@4\n' >"$work/kernel32.def"
  [ "$machine" = x86 ] || sed -i 's/@[0-9]*$//' "$work/kernel32.def"
  llvm-dlltool -m "$dlltool" -k -d "$work/kernel32.def" -l "$work/kernel32.lib"
  host=$dir/bin/msvc_host.exe
  if clang --target="$msvc" -std=c99 -Wall -Wextra -Werror -ffreestanding -O2 -I"$dir/include" \
       -c tests/windows/msvc_host.c -o "$work/msvc_host.obj" 2>"$work/cc" &&
     lld-link /nologo /NODEFAULTLIB /ENTRY:Start /SUBSYSTEM:CONSOLE /MACHINE:$machine \
       /OUT:"$host" "$work/msvc_host.obj" "$dir/lib/msenhancer.lib" "$work/kernel32.lib" 2>>"$work/cc"; then
    ok "MSVC-ABI host ($msvc, lld-link, /NODEFAULTLIB) links against lib/msenhancer.lib"
  else
    fail "MSVC-ABI host build: $(cat "$work/cc")"
  fi
  msvc_imports=$($triple-objdump -p "$host" | awk '/DLL Name:/ { print $3 }' | sort | paste -sd ' ')
  [ "$msvc_imports" = "KERNEL32.dll msenhancer.dll" ] && ok "MSVC-ABI host imports from: $msvc_imports" ||
    fail "MSVC-ABI host imports from: $msvc_imports"
  if (cd "$dir" && wine bin/msvc_host.exe) >"$work/msvc_host.$arch" 2>"$work/run"; then
    ok "MSVC-ABI host runs under Wine: every call returned what it should"
  else
    fail "MSVC-ABI host under Wine:"$'\n'"$(cat "$work/run")"
  fi
  cmp -s "$work/msvc_host.native" "$work/msvc_host.$arch" &&
    ok "MSVC-ABI host's $(stat -c %s "$work/msvc_host.native") bytes of output are the native host's" ||
    fail "MSVC-ABI host's output differs from the native host's"
  rm -rf "$work/unpacked"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures Windows package check(s) failed" >&2
  exit 1
fi
echo "all Windows package checks passed"
