#!/usr/bin/env bash
# Static checks on the shipped libraries, the things no unit test sees: what
# they export, what they import, and which instructions they contain.
#
#   scripts/check-binaries.sh [linux-build-dir [windows-build-dir [windows64-build-dir]]]
#                             [--linux dir]...
#
# Defaults: build/dev (x86-64 Linux), build/windows (the x86 DLL) and
# build/windows64 (the x64 DLL). Each --linux dir is a further Linux build
# (aarch64, armhf), checked as the first one is with the binutils and the
# instruction rules of its architecture. A build dir that holds no library
# is an error, not a skip.
set -euo pipefail
cd "$(dirname "$0")/.."
positional=()
linux_dirs=()
while [ $# -gt 0 ]; do
  case $1 in
    --linux) linux_dirs+=("$2"); shift 2 ;;
    *) positional+=("$1"); shift ;;
  esac
done
linux_dir=${positional[0]:-build/dev}
linux_dirs=("$linux_dir" "${linux_dirs[@]}")
# Each DLL: its build dir, the binutils prefix that reads it, its PE format.
windows_builds=("${positional[1]:-build/windows} i686-w64-mingw32 pei-i386"
                "${positional[2]:-build/windows64} x86_64-w64-mingw32 pei-x86-64")

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
ok() { echo "ok:   $*"; }

for f in "${linux_dirs[@]/%//libmsenhancer.so}" $(printf '%s/msenhancer.dll\n' "${windows_builds[@]%% *}"); do
  [ -f "$f" ] || { echo "missing $f (build it first)" >&2; exit 1; }
done

# The architecture of an ELF file: x86-64, aarch64 or arm.
elf_arch() {
  case $(readelf -h "$1" | sed -n 's/^ *Machine: *//p') in
    AArch64) echo aarch64 ;;
    ARM) echo arm ;;
    *X86-64*) echo x86-64 ;;
    *) echo unknown ;;
  esac
}
# The binutils prefix for a Linux build dir.
binutils_prefix() {
  case $(elf_arch "$1/libmsenhancer.so") in
    aarch64) echo aarch64-linux-gnu- ;;
    arm) echo arm-linux-gnueabihf- ;;
  esac
}
# Every library, a line each as "binutils-prefix|build-dir|file|arch": the
# DLLs (arch i386, x86-64), then the Linux libraries (x86-64, aarch64, arm).
libraries() {
  local build dir prefix format
  for build in "${windows_builds[@]}"; do
    read -r dir prefix format <<<"$build"
    echo "$prefix-|$dir|$dir/msenhancer.dll|${format#pei-}"
  done
  for dir in "${linux_dirs[@]}"; do
    echo "$(binutils_prefix "$dir")|$dir|$dir/libmsenhancer.so|$(elf_arch "$dir/libmsenhancer.so")"
  done
}

exports_expected=$(printf '%s\n' Deallocate GetParam InitEffect Process ReinitEffect SetParam)

# Maths the library must compute itself, so that Linux and Windows give the
# same bits: any import of these would bring in that platform's rounding.
# _CI* are msvcrt's x87 intrinsic entry points.
maths_re='^_?(a?(sin|cos|tan)h?|atan2|pow|exp|exp2|expm1|exp10|log|log10|log2|log1p|sqrt|cbrt|hypot|fmod|remainder|fma|floor|ceil|round|trunc|l?l?rint|l?l?round|nearbyint|frexp|ldexp|scalbn|modf|sincos)[fl]?$|^_CI[a-z0-9]+$'

# Fused multiply-add rounds once where the code asks for two: x86's FMA3 and
# FMA4, AArch64's scalar and vector forms, 32-bit ARM's VFPv4/NEON forms.
# (32-bit ARM's vmla, vmls, vnmla and vnmls are chained, rounding the product
# before the addition, and GCC emits them for a*b+c whatever -ffp-contract
# says; on VFP registers they give the bits of a multiply and an add.)
fma_re_x86='^vf(n?m(add|sub)|maddsub|msubadd)'
fma_re_aarch64='^(fn?m(add|sub)|fml[as]|bfml)'
fma_re_arm='^vfn?m[as]'
# x87 arithmetic works in extended precision; single-precision results must
# come from SSE. Loads, stores and the float return register are fine.
x87_re='^(fi?(add|subr?|mul|divr?)[slt]?p?|f(sqrt|sin|cos|sincos|ptan|patan|yl2x|yl2xp1|2xm1|scale|prem|prem1))$'

# $1 objdump, $2 file, $3 pattern: "function mnemonic" per matching instruction.
instructions_matching() {
  "$1" -d --no-show-raw-insn "$2" |
    awk -v re="$3" '/^[0-9a-f]+ </ { fn = $2 } $1 ~ /:$/ && $2 ~ re { print fn, $2 }' |
    sort | uniq -c
}

# $1 objdump, $2 file: "function mnemonic" per 32-bit ARM Advanced SIMD
# (NEON) instruction, which flushes subnormals to zero: any instruction on a
# q register, or on a d register that is not VFP's double precision, a
# load, store or move of one.
neon_instructions() {
  "$1" -d --no-show-raw-insn "$2" |
    awk '/^[0-9a-f]+ </ { fn = $2 }
         $1 ~ /:$/ && $2 ~ /^v/ {
           ops = $0; sub(/^[^\t]*\t[^\t]*\t?/, "", ops); sub(/[@;].*/, "", ops)
           if (ops ~ /(^|[^a-z0-9_])q[0-9]/ ||
               (ops ~ /(^|[^a-z0-9_])d[0-9]/ && $2 !~ /f64|^v(ldr|str|ldm|stm|push|pop)/ &&
                !($2 ~ /^vmov/ && ops ~ /(^|[ ,])(r[0-9]|ip|lr|sl|fp)/)))
             print fn, $2 }' |
    sort | uniq -c
}

# ---- Windows DLLs --------------------------------------------------------
for build in "${windows_builds[@]}"; do
  read -r windows_dir pe_prefix pe_format <<<"$build"
  dll=$windows_dir/msenhancer.dll
  pe_objdump=$pe_prefix-objdump
  pe=$("$pe_objdump" -p "$dll")
  if "$pe_objdump" -f "$dll" | grep -q "file format $pe_format\$"; then
    ok "$dll is a $pe_format image"
  else
    fail "$dll is not a $pe_format image"
  fi

  dll_exports=$(awk '/^\[Ordinal\/Name Pointer\] Table/ { t = 1; next }
                     t && NF == 0 { t = 0 }
                     t { print $NF }' <<<"$pe" | sort)
  dll_export_count=$(awk '/^Export Address Table -- Ordinal Base/ { t = 1; next }
                          t && NF == 0 { t = 0 }
                          t && /Export RVA|Forwarder RVA/ { n++ }
                          END { print n + 0 }' <<<"$pe")
  if [ "$dll_exports" = "$exports_expected" ] && [ "$dll_export_count" = 6 ]; then
    ok "$dll exports exactly: $(echo $dll_exports)"
  else
    fail "$dll exports ($dll_export_count entries): $(echo $dll_exports)"
  fi
  if grep -q 'Forwarder RVA' <<<"$pe"; then fail "$dll export table holds forwarders"; fi

  dll_imports=$(awk '/DLL Name:/ { print $3 }' <<<"$pe")
  ok "$dll imports from: $(echo $dll_imports)"
  while read -r name; do
    [ -n "$name" ] || continue
    lower=${name,,}
    case $lower in
      kernel32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-*.dll) ;;
      *) fail "$dll imports $name, which a stock Windows system does not have" ;;
    esac
  done <<<"$dll_imports"

  # Import lines sit under each "DLL Name:" as: hint-rva  hint  name.
  dll_import_functions=$(awk '/DLL Name:/ { t = 1; next }
                              t && NF == 0 { t = 0 }
                              t && NF == 3 && $2 ~ /^[0-9]+$/ { print $3 }' <<<"$pe")
  dll_maths=$(grep -E "$maths_re" <<<"$dll_import_functions" || true)
  if [ -z "$dll_maths" ]; then
    ok "$dll imports no maths function ($(wc -l <<<"$dll_import_functions") functions imported)"
  else
    fail "$dll imports maths functions: $(echo $dll_maths)"
  fi

  # Every export realigns the stack before it does anything else: 32-bit
  # Windows callers promise only 4-byte alignment (x64 callers align to 16).
  [ "$pe_format" = pei-i386 ] || continue
  image_base=$(awk '$1 == "ImageBase" { print $2 }' <<<"$pe")
  while read -r ordinal rva; do
    name=$(awk -v o="$ordinal" '/^\[Ordinal\/Name Pointer\] Table/ { t = 1; next }
                                t && NF == 0 { t = 0 }
                                t { i = $2; sub(/\]/, "", i); if (i == o) print $NF }' <<<"$pe")
    start=$((0x$image_base + 0x$rva))
    prologue=$("$pe_objdump" -d --no-show-raw-insn --start-address=$start \
                 --stop-address=$((start + 48)) "$dll" | awk '$1 ~ /:$/')
    # The realignment must come before the first call or stack access of SSE data.
    before_call=$(awk '$2 ~ /^call/ { exit } { print }' <<<"$prologue")
    if grep -qE 'and +\$0xfffffff0,%esp' <<<"$before_call"; then
      ok "export $name realigns the stack on entry"
    else
      fail "export $name does not realign the stack on entry"
    fi
  done < <(awk '/^Export Address Table -- Ordinal Base/ { t = 1; next }
                t && NF == 0 { t = 0 }
                t && /Export RVA/ { i = $2; sub(/\]/, "", i); print i, $(NF - 2) }' <<<"$pe")
done

# ---- Linux shared libraries ----------------------------------------------
for dir in "${linux_dirs[@]}"; do
  so=$dir/libmsenhancer.so
  nm=$(binutils_prefix "$dir")nm
  so_exports=$("$nm" -D --defined-only "$so" | awk '{ print $3 }' | sort)
  so_export_types=$("$nm" -D --defined-only "$so" | awk '{ print $2 }' | sort -u)
  if [ "$so_exports" = "$exports_expected" ] && [ "$so_export_types" = T ]; then
    ok "$so exports exactly: $(echo $so_exports)"
  else
    fail "$so exports: $("$nm" -D --defined-only "$so" | awk '{ print $2, $3 }' | tr '\n' ' ')"
  fi

  so_needed=$(readelf -d "$so" | awk '/\(NEEDED\)/ { gsub(/[\[\]]/, "", $5); print $5 }')
  ok "$so needs: $(echo $so_needed)"
  if grep -qE '^lib(stdc\+\+|gcc_s)\.' <<<"$so_needed"; then
    fail "$so needs the C++ runtime: $(echo $so_needed)"
  fi

  so_undefined=$("$nm" -D --undefined-only "$so" | awk '{ sub(/@.*/, "", $2); print $2 }')
  so_maths=$(grep -E "$maths_re" <<<"$so_undefined" || true)
  if [ -z "$so_maths" ]; then
    ok "$so imports no maths function (imports: $(echo $so_undefined))"
  else
    fail "$so imports maths functions: $(echo $so_maths)"
  fi
done

# ---- Instructions, every library -----------------------------------------
while IFS='|' read -r prefix _ file arch; do
  case $arch in
    aarch64) fma_re=$fma_re_aarch64 ;;
    arm) fma_re=$fma_re_arm ;;
    *) fma_re=$fma_re_x86 ;;
  esac
  fma=$(instructions_matching "${prefix}objdump" "$file" "$fma_re")
  if [ -z "$fma" ]; then ok "no fused multiply-add in $file"; else fail "FMA in $file:"$'\n'"$fma"; fi
  case $arch in
    aarch64) ;;
    arm)
      # The audio path computes on VFP only: NEON would flush subnormals.
      neon=$(neon_instructions "${prefix}objdump" "$file")
      if [ -z "$neon" ]; then ok "no NEON instruction in $file"; else fail "NEON in $file:"$'\n'"$neon"; fi ;;
    *)
      x87=$(instructions_matching "${prefix}objdump" "$file" "$x87_re")
      if [ -z "$x87" ]; then ok "no x87 arithmetic in $file"; else fail "x87 arithmetic in $file:"$'\n'"$x87"; fi ;;
  esac
done < <(libraries)

# ---- No work at load, no global written ----------------------------------
# Loading the library runs nothing of its own and all state lives in the
# instances: no object of the library holds a static initializer or
# writable data. (The DLL links the toolchain's start-up code and runtime
# statically; those have their own, so the check is on our objects, and on
# the linked libraries for the initializer functions the compiler names.)
writable_re='^(\.data|\.bss|\.tdata|\.tbss|\.tls|\.init_array|\.fini_array|\.ctors|\.dtors|\.CRT)'
while IFS='|' read -r prefix dir library _; do
  tool=${prefix}objdump
  ext=o
  [[ $library != *.dll ]] || ext=obj
  mapfile -t objects < <(find "$dir/CMakeFiles/mse_dsp.dir" "$dir/CMakeFiles/mse_host.dir" \
                              "$dir/CMakeFiles/msenhancer.dir" -name "*.$ext"
                         cut -d'|' -f1 "$dir/isa_objects.txt" | sed '/^$/d' | sort)
  if [ "${#objects[@]}" -lt 10 ]; then
    fail "only ${#objects[@]} library objects found in $dir"
    continue
  fi
  found=""
  for o in "${objects[@]}"; do
    # Section lines: index, name, size, ...; .data.rel.ro is read-only once relocated.
    bad=$("$tool" -h "$o" | awk -v re="$writable_re" \
      '$1 ~ /^[0-9]+$/ && $2 ~ re && $2 !~ /^\.data\.rel\.ro/ && $3 !~ /^0+$/ { print $2 }')
    [ -z "$bad" ] || found+="${o#$dir/}: $(echo $bad)"$'\n'
  done
  if [ -z "$found" ]; then
    ok "no static initializer or writable data in the ${#objects[@]} library objects of $dir"
  else
    fail "static initializers or writable data in $dir:"$'\n'"$found"
  fi
done < <(libraries)
while IFS='|' read -r prefix _ file _; do
  init=$("${prefix}nm" "$file" | awk '$3 ~ /_GLOBAL__sub_I_|_GLOBAL__D_/ { print $3 }')
  if [ -z "$init" ]; then ok "$file runs no static initializer of ours"; else fail "$file: $init"; fi
done < <(libraries)

# ---- No call to the C library's copies ------------------------------------
# Processing calls nothing outside the library. The compiler may hand a loop
# of copies or zeros to memcpy or memset, an import of msvcrt.dll: none of
# the library's own functions in the (optimised) DLLs may call one.
while IFS='|' read -r prefix _ dll _; do
  [[ $dll == *.dll ]] || continue
  copies=$("${prefix}objdump" -d --no-show-raw-insn -C "$dll" |
    awk '/^[0-9a-f]+ </ { fn = $0; ours = fn ~ /<(mse::|_?(InitEffect|ReinitEffect|Deallocate|Process|GetParam|SetParam)(@[0-9]+)?>)/ }
         ours && /call/ && /<_?(memcpy|memset|memmove)>/ { sub(/^[0-9a-f]+ </, "", fn); print fn }' | sort -u)
  if [ -z "$copies" ]; then
    ok "no function of the library in $dll calls memcpy, memset or memmove"
  else
    fail "library functions in $dll that call the C library's copies:"$'\n'"$copies"
  fi
done < <(libraries)

# ---- The objects compiled beyond the baseline instruction set ---------------
# Only their entry points may be visible outside them: a copy of a shared
# inline function compiled for AVX or AVX-512 could be picked by the linker
# for every caller, and fault on a processor without it. The build lists
# them, from the encodings' list in dsp/lanes.h, in isa_objects.txt.
while IFS='|' read -r prefix dir library arch; do
  case $arch in aarch64 | arm) continue ;; esac
  [ -f "$dir/isa_objects.txt" ] || { fail "missing $dir/isa_objects.txt"; continue; }
  [ -s "$dir/isa_objects.txt" ] || { fail "$dir/isa_objects.txt lists no object"; continue; }
  while IFS='|' read -r file expected; do
    [ -n "$file" ] || continue
    [ -f "$file" ] || { fail "missing $file"; continue; }
    # x64 mingw-w64 reaches data of other objects through .refptr.NAME, a
    # shared read-only pointer to it: data, not code.
    visible=$("${prefix}nm" -C --defined-only --extern-only "$file" |
      awk '!($2 == "R" && $3 ~ /^\.refptr\./) { $1 = ""; $2 = ""; sub(/^  /, ""); print }' | sort | paste -sd '|')
    if [ "$visible" = "$(tr '|' '\n' <<<"$expected" | sort | paste -sd '|')" ]; then
      ok "$file defines nothing visible but its entry points"
    else
      fail "$file defines more than its entry points:"$'\n'"$visible"
    fi
  done <"$dir/isa_objects.txt"
done < <(libraries)

if [ "$failures" -ne 0 ]; then
  echo "$failures binary check(s) failed" >&2
  exit 1
fi
echo "all binary checks passed"
