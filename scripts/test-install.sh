#!/usr/bin/env bash
# `cmake --install` as the README shows it, into a prefix the loader knows
# nothing of: the release preset (build/release) installed under a fresh
# folder, whose bin/enhance must find the library beside it through its run
# path alone (no LD_LIBRARY_PATH, no ldconfig), also after the whole prefix
# is moved elsewhere.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
ok() { echo "ok:   $*"; }

cmake --preset release >/dev/null
cmake --build --preset release -j 4 >/dev/null
cmake --install build/release --prefix "$work/msenhancer" >/dev/null

runs() {  # prefix: the installed tool starts, renders, and loads the prefix's library
  local prefix=$1 enhance=$1/bin/enhance
  env -u LD_LIBRARY_PATH "$enhance" --version >/dev/null 2>"$work/err" || { fail "$enhance: $(cat "$work/err")"; return; }
  env -u LD_LIBRARY_PATH "$enhance" test-signal "$work/in.wav" --seconds 0.5 &&
    env -u LD_LIBRARY_PATH "$enhance" -q "$work/in.wav" "$work/out.wav" && ! cmp -s "$work/in.wav" "$work/out.wav" ||
    fail "$enhance does not render"
  local loaded
  loaded=$(env -u LD_LIBRARY_PATH ldd "$enhance" | awk '$1 == "libmsenhancer.so.1" { print $3 }')
  [ "$(realpath "$loaded")" = "$(realpath "$prefix"/lib/libmsenhancer.so.1)" ] &&
    ok "$enhance runs with the library of its prefix" || fail "$enhance loads libmsenhancer.so.1 from '$loaded'"
}

runpath=$(readelf -d "$work/msenhancer/bin/enhance" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
[ "$runpath" = '$ORIGIN/../lib' ] && ok "bin/enhance: RUNPATH $runpath" || fail "bin/enhance: RUNPATH '$runpath'"
runs "$work/msenhancer"
mv "$work/msenhancer" "$work/moved"
runs "$work/moved"

if [ "$failures" -ne 0 ]; then
  echo "$failures install check(s) failed" >&2
  exit 1
fi
echo "all install checks passed"
