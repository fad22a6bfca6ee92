#!/usr/bin/env bash
# The Debian packages as a user and a developer get them.
#
#   scripts/test-package-deb.sh [arm64|armhf]
#
# Builds them from the deb preset (build/deb), or for arm64 or armhf from the
# deb-<arch> preset (build/deb-<arch>, a cross build whose programs run under
# qemu-user with the throwaway root as their file system), then checks:
#   - each package's files and dependencies; lintian finds no error and no
#     warning but the one CPack causes (below); apt accepts the set, and the
#     plugin alone, and refuses the tool without the library;
#   - installed into a throwaway root (dpkg -x): enhance --version and a
#     render, the manual page, lv2info and lv2apply on the installed bundle
#     (for arm64 and armhf, which this machine's LV2 hosts cannot load, the
#     plugin's architecture and its needs), and two C hosts built against
#     the installed development files, one through pkg-config and one through
#     find_package, each running a block;
#   - that the header, the tool, the plugin, pkg-config, the CMake package
#     and the packages all carry the same version.
# A throwaway root rather than dpkg -i: it needs no root, leaves the machine
# as it was (no installed copy can stand in for the build tree's library in
# other tests) and runs the same everywhere; what dpkg -i adds (dependency
# resolution, the ldconfig trigger) apt checks by simulation and lintian
# reads from the control files.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
native_arch=$(dpkg --print-architecture)
arch=${1:-$native_arch}
case $arch in
  "$native_arch") preset=deb ;;
  arm64 | armhf) preset=deb-$arch ;;
  *) echo "usage: $0 [arm64|armhf]" >&2; exit 2 ;;
esac
build=build/$preset
multiarch=$(dpkg-architecture -a "$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
ok() { echo "ok:   $*"; }

cmake --preset "$preset" >/dev/null
cmake --build "$build" -j "$(nproc)"
cpack --config "$build/CPackConfig.cmake" -B "$work/cpack" >/dev/null
mkdir "$work/debs"
mv "$work"/cpack/*.deb "$work/debs/"
version=$(dpkg-deb -f "$work"/debs/libmsenhancer1_*.deb Version)
IFS=. read -r major minor patch <<<"$version"
deb() { echo "$work/debs/$1_${version}_$arch.deb"; }

# ---- Package contents: every file (not directory) of each package ----------
lib=usr/lib/$multiarch
declare -A expected=(
  [libmsenhancer1]="$lib/libmsenhancer.so.1 $lib/libmsenhancer.so.$version
    usr/share/doc/libmsenhancer1/changelog.gz usr/share/doc/libmsenhancer1/copyright"
  [libmsenhancer-dev]="usr/include/msenhancer.h $lib/libmsenhancer.so
    $lib/pkgconfig/msenhancer.pc $lib/cmake/msenhancer/msenhancerConfig.cmake
    $lib/cmake/msenhancer/msenhancerConfigVersion.cmake
    $lib/cmake/msenhancer/msenhancerTargets.cmake
    $lib/cmake/msenhancer/msenhancerTargets-release.cmake
    usr/share/doc/libmsenhancer-dev/changelog.gz usr/share/doc/libmsenhancer-dev/copyright"
  [msenhancer-tools]="usr/bin/enhance usr/share/man/man1/enhance.1.gz usr/lib/systemd/user/msenhancer-live.service
    usr/share/doc/msenhancer-tools/changelog.gz usr/share/doc/msenhancer-tools/copyright"
  [msenhancer-lv2]="usr/lib/lv2/msenhancer.lv2/msenhancer.so
    usr/lib/lv2/msenhancer.lv2/libmsenhancer.so.1 usr/lib/lv2/msenhancer.lv2/libmsenhancer.so.$version
    usr/lib/lv2/msenhancer.lv2/manifest.ttl usr/lib/lv2/msenhancer.lv2/msenhancer.ttl
    usr/lib/lv2/msenhancer.lv2/presets.ttl
    usr/share/doc/msenhancer-lv2/changelog.gz usr/share/doc/msenhancer-lv2/copyright"
)
made=$(cd "$work/debs" && ls | sort | tr '\n' ' ')
want=$(for p in "${!expected[@]}"; do echo "${p}_${version}_$arch.deb"; done | sort | tr '\n' ' ')
[ "$made" = "$want" ] && ok "packages: $made" || fail "packages made: $made; expected: $want"
for p in "${!expected[@]}"; do
  [ -f "$(deb "$p")" ] || continue
  have=$(dpkg-deb --fsys-tarfile "$(deb "$p")" | tar -t | grep -v '/$' | sed 's|^\./||' | sort)
  need=$(tr -s ' \n' '\n' <<<"${expected[$p]}" | grep . | sort)
  if [ "$have" = "$need" ]; then ok "$p holds exactly its $(wc -l <<<"$need") files"
  else fail "$p files:"$'\n'"$(diff <(echo "$need") <(echo "$have") | grep '^[<>]')"; fi
done

# ---- Dependencies and control files ----------------------------------------
depends() { dpkg-deb -f "$(deb "$1")" Depends; }
check_depends() {  # package, extended regex the Depends field must (not) match
  local field; field=$(depends "$1")
  if grep -qE "$3" <<<"$field"; then [ "$2" = has ] && ok "$1 depends on /$3/" || fail "$1 depends on /$3/: $field"
  else [ "$2" = lacks ] && ok "$1 does not depend on /$3/" || fail "$1 lacks /$3/: $field"; fi
}
check_depends libmsenhancer-dev has "^libmsenhancer1 \(= $version\)$"
check_depends msenhancer-tools has "libmsenhancer1 \(>= $version\)"
check_depends msenhancer-tools has "libsndfile1 \(>= "
check_depends msenhancer-tools has "libavformat59 \(>= "
check_depends msenhancer-tools has "libpipewire-0.3-0 \(>= "
check_depends libmsenhancer1 has "^libc6 \(>= [0-9.]+\)$"
check_depends msenhancer-lv2 lacks "libmsenhancer1|libsndfile|libstdc"
shlibs=$(dpkg-deb --info "$(deb libmsenhancer1)" shlibs)
[ "$shlibs" = "libmsenhancer $major libmsenhancer1 (>= $version)" ] && ok "shlibs: $shlibs" || fail "shlibs: $shlibs"
triggers=$(dpkg-deb --info "$(deb libmsenhancer1)" triggers)
[ "$triggers" = "activate-noawait ldconfig" ] && ok "ldconfig trigger" || fail "triggers: $triggers"

# ---- lintian ----------------------------------------------------------------
# CPack writes postinst and postrm that call ldconfig for any library in
# /usr/lib, beside the trigger lintian asks for; the call is redundant and
# harmless, and CPack has no switch to leave it out.
if lintian --fail-on error,warning --suppress-tags maintscript-calls-ldconfig "$work"/debs/*.deb \
     >"$work/lintian" 2>&1; then
  ok "lintian: no errors or warnings"
else
  fail "lintian:"$'\n'"$(cat "$work/lintian")"
fi
lintian --display-info "$work"/debs/*.deb 2>/dev/null | sed "s/^/      /" || true

# ---- apt: the dependencies resolve on this system --------------------------
simulate() { apt-get install --simulate -q "$@" >"$work/apt" 2>&1; }
simulate "$work"/debs/*.deb && ok "apt accepts the four packages" || fail "apt: $(cat "$work/apt")"
simulate "$(deb msenhancer-lv2)" && ok "apt accepts the plugin alone" || fail "apt: $(cat "$work/apt")"
simulate "$(deb msenhancer-tools)" && fail "apt installs the tool without the library" ||
  ok "apt refuses the tool without the library"

# ---- Installed into a throwaway root ----------------------------------------
root=$work/root
for f in "$work"/debs/*.deb; do dpkg -x "$f" "$root"; done
export LD_LIBRARY_PATH=$root/$lib
# How the packages' programs run, and the compiler of hosts for them: for
# another architecture, qemu-user, which looks every path up in the root
# first and then on this machine (its multiarch libraries and loader).
run=()
cc=cc
cmake_toolchain=()
if [ "$arch" != "$native_arch" ]; then
  case $arch in
    arm64) run=(qemu-aarch64 -L "$root") ;;
    armhf) run=(qemu-arm -L "$root") ;;
  esac
  cc=$multiarch-gcc
  cmake_toolchain=(--toolchain "$src/cmake/toolchain-$multiarch.cmake")
fi
libraries_of() {  # program: the libraries the loader finds for it, as ldd shows them
  if [ ${#run[@]} -eq 0 ]; then ldd "$1"; else "${run[@]}" -E LD_TRACE_LOADED_OBJECTS=1 "$1"; fi
}
enhance=$root/usr/bin/enhance

# The user unit of `enhance live`: postinst enables it for every user, and
# postrm, run after dpkg has taken the unit away, leaves none enabled.
# deb-systemd-helper works on the root through DPKG_ROOT.
dpkg-deb -e "$(deb msenhancer-tools)" "$work/tools-control"
unit=usr/lib/systemd/user/msenhancer-live.service
maintscript() {  # SCRIPT ARGUMENT
  DPKG_ROOT=$root DPKG_MAINTSCRIPT_PACKAGE=msenhancer-tools DPKG_MAINTSCRIPT_NAME=$1 \
    sh "$work/tools-control/$1" "$2"
}
maintscript postinst configure
[ "$(readlink "$root/etc/systemd/user/pipewire.service.wants/msenhancer-live.service")" = "/$unit" ] &&
  ok "postinst enables msenhancer-live.service for every user" || fail "postinst: $(find "$root/etc" 2>&1)"
mv "$root/$unit" "$work/unit"
maintscript postrm remove
links=$(find "$root/etc/systemd" -type l)
[ -z "$links" ] && ok "after removal no user unit is enabled" || fail "postrm leaves $links"
mv "$work/unit" "$root/$unit"

tool_version=$("${run[@]}" "$enhance" --version)
[ "$tool_version" = "enhance $version" ] && ok "enhance --version: $tool_version" || fail "enhance --version: $tool_version"
[[ $(libraries_of "$enhance") == *"$root/$lib/libmsenhancer.so.1"* ]] && ok "enhance runs the installed library" ||
  fail "enhance loads: $(libraries_of "$enhance" | grep msenhancer)"
# The library is in a folder the loader searches: Debian wants no run path.
! readelf -d "$enhance" | grep -qE '\((RUNPATH|RPATH)\)' && ok "enhance has no run path" ||
  fail "enhance: $(readelf -d "$enhance" | grep -E 'RUNPATH|RPATH')"
if "${run[@]}" "$enhance" test-signal "$work/in.wav" --seconds 0.5 &&
   "${run[@]}" "$enhance" -q "$work/in.wav" "$work/out.wav" &&
   ! cmp -s "$work/in.wav" "$work/out.wav"; then ok "enhance renders a file"; else fail "enhance render"; fi

# The manual page: an option of the main command and of each subcommand, and
# the exit status; lintian has already run it through man's warnings.
MANWIDTH=200 man -l "$root/usr/share/man/man1/enhance.1.gz" >"$work/man" 2>/dev/null
for want in "EXIT STATUS" "--fade-ms" "enhance response" "--csv" "enhance test-signal" "--seconds" "130"; do
  grep -qF -- "$want" "$work/man" || fail "manual page lacks $want"
done
ok "manual page: options of every command and the exit status"
# An option whose description help2man could not tell from its name is set
# as a hanging paragraph (.HP), the two run together on one line.
if hung=$(zcat "$root/usr/share/man/man1/enhance.1.gz" | grep -A1 '^\.HP'); then
  fail "manual page: options run into their descriptions:"$'\n'"$hung"
else
  ok "manual page: every option apart from its description"
fi

bundle=$root/usr/lib/lv2/msenhancer.lv2
info=$(env -u LD_LIBRARY_PATH LV2_PATH="$root/usr/lib/lv2" lv2info urn:msenhancer:lv2 2>&1) || fail "lv2info: $info"
grep -qF "Binary:            file://$bundle/msenhancer.so" <<<"$info" && ok "lv2info finds the installed bundle" ||
  fail "lv2info: $info"
turtle=$(grep -E 'lv2:(minor|micro)Version' "$bundle/msenhancer.ttl" | tr -s ' ;\n' ' ')
[ "$turtle" = " lv2:minorVersion $minor lv2:microVersion $patch " ] && ok "plugin version $minor.$patch" ||
  fail "plugin version:$turtle"
# lv2apply loads the binary: the bundle needs nothing from outside itself.
# This machine's lv2apply loads only its own architecture's plugins: for
# another, the plugin is of that architecture and needs only the C library
# and the bundle's own copy of the library.
if [ "$arch" = "$native_arch" ]; then
  if env -u LD_LIBRARY_PATH LV2_PATH="$root/usr/lib/lv2" lv2apply -i "$work/in.wav" -o "$work/lv2.wav" \
       urn:msenhancer:lv2 >"$work/lv2apply" 2>&1 && [ -s "$work/lv2.wav" ]; then
    ok "lv2apply runs the installed plugin"
  else
    fail "lv2apply: $(cat "$work/lv2apply")"
  fi
else
  machine=$(readelf -h "$bundle/msenhancer.so" | sed -n 's/^ *Machine: *//p')
  needed=$(readelf -d "$bundle/msenhancer.so" | awk '/\(NEEDED\)/ { gsub(/[\[\]]/, "", $5); print $5 }' | sort | tr '\n' ' ')
  runpath=$(readelf -d "$bundle/msenhancer.so" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  want_machine=$([ "$arch" = arm64 ] && echo AArch64 || echo ARM)
  if [ "$machine" = "$want_machine" ] && [ "$needed" = "libc.so.6 libm.so.6 libmsenhancer.so.1 " ] &&
     [ "$runpath" = '$ORIGIN' ]; then
    ok "the plugin is $machine code and needs only the C library and the bundle's own library"
  else
    fail "plugin: machine $machine, needs $needed, RUNPATH $runpath"
  fi
fi

header=$(awk '/#define MSENHANCER_VERSION_(MAJOR|MINOR|PATCH)/ { v = v sep $3; sep = "." } END { print v }' \
           "$root/usr/include/msenhancer.h")
[ "$header" = "$version" ] && ok "header version $header" || fail "header version $header"

# A C host through pkg-config. The sysroot points the flags into the root.
pc() { PKG_CONFIG_LIBDIR=$root/$lib/pkgconfig PKG_CONFIG_SYSROOT_DIR=$root pkg-config "$@" msenhancer; }
[ "$(pc --modversion)" = "$version" ] && ok "pkg-config version $version" || fail "pkg-config --modversion: $(pc --modversion)"
# shellcheck disable=SC2046  # the flags are words
if "$cc" -std=c99 -Wall -Wextra -Werror tests/package/consumer.c $(pc --cflags --libs) -o "$work/consumer-pc" &&
   [ "$("${run[@]}" "$work/consumer-pc")" = "$version" ]; then
  ok "C host through pkg-config runs a block"
else
  fail "C host through pkg-config"
fi

# A C host through find_package; its RPATH points into the root.
if cmake -S tests/package -B "$work/consumer-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$root/usr" \
     "${cmake_toolchain[@]}" -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >"$work/cmake.log" 2>&1 &&
   cmake --build "$work/consumer-cmake" >>"$work/cmake.log" 2>&1 &&
   [ "$(env -u LD_LIBRARY_PATH "${run[@]}" "$work/consumer-cmake/consumer")" = "$version" ]; then
  ok "C host through find_package runs a block"
else
  fail "C host through find_package:"$'\n'"$(cat "$work/cmake.log")"
fi
grep -qF -- "-- msenhancer $version from $root/$lib/cmake/msenhancer" "$work/cmake.log" &&
  ok "find_package found version $version in the root" || fail "find_package: $(grep -- '-- msenhancer' "$work/cmake.log")"

if [ "$failures" -ne 0 ]; then
  echo "$failures package check(s) failed" >&2
  exit 1
fi
echo "all package checks passed"
