#!/usr/bin/env bash
# The npm package and the page. Installs the tarball that the wasm build
# packed into a scratch project (from the file: no network), then runs its
# tests there under node (tests/web/package.test.mjs) and in Debian's
# headless Chromium (tests/web/page.test.mjs), both against renders of a
# test signal by the native `enhance` (with --gain 0, the raw effect).
# Screenshots of the page are kept in build/web-test/screenshots/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source scripts/lib/require-tools.sh
require_tools node npm chromium emcc
jobs=$(nproc)

for preset in wasm dev; do
  [ -f "build/$preset/CMakeCache.txt" ] || cmake --preset "$preset" >/dev/null
done
cmake --build build/wasm -j "$jobs" --target msenhancer_npm msenhancer_wasm >/dev/null
cmake --build build/dev -j "$jobs" --target enhance >/dev/null
version=$(sed -n 's/^project(msenhancer VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
tarball=$PWD/build/wasm/web/msenhancer-$version.tgz
enhance=$PWD/build/dev/tools/enhance

work=$PWD/build/web-test
rm -rf "$work"
mkdir -p "$work/project" "$work/fixtures" "$work/screenshots"
(
  cd "$work/project"
  npm init -y --no-update-notifier >/dev/null
  npm install --offline --no-audit --no-fund --no-update-notifier --cache "$work/npm-cache" "$tarball" >/dev/null
)
cp tests/web/*.mjs "$work/project/"
printf '<!doctype html><title>blank</title>\n' >"$work/project/blank.html"

# The fixture and the tool's renders of it. A fade reaches its bottom, where
# the bypass switches, at the end of a block: the bypass render takes the
# worklet's 128-frame render quanta, and its switch times are whole quanta
# at 44100 Hz (44160 and 88320 frames), where a k-rate parameter changes.
fx=$work/fixtures
"$enhance" test-signal "$fx/signal.wav" --seconds 6 --rate 44100
render() {  # name, options...
  local name=$1
  shift
  "$enhance" "$fx/signal.wav" "$fx/$name.wav" -q "$@"
}
render default --gain 0
(cd "$work/project" && node --input-type=module -e "
  import { readFileSync, writeFileSync } from 'node:fs';
  import { mono24, readWav } from './wav.mjs';
  writeFileSync('$fx/mono24.wav', mono24(readWav(readFileSync('$fx/signal.wav'))));")
"$enhance" "$fx/mono24.wav" "$fx/mono24-preset0.wav" -q --gain 0 --preset 0 --strength 80
cp "$fx/mono24.wav" "$work/project/"
render s24-planar --gain 0 --format 24 --layout planar --preset 1 --strength 50
render float-trim --format float --preset 3 --strength 120 --gain -6
render float-bypass --gain 0 --format float --layout planar --fade-ms 50 --block 128 \
  --bypass-at 1.0013605442176871 --bypass-at 2.0027210884353742
render preset0 --gain 0 --preset 0 --strength 80
"$enhance" "$fx/signal.wav" "$work/matched.wav" --match-loudness 2>"$fx/match-loudness.txt"
for preset in 0 3; do
  "$enhance" response --preset $preset --rate 48000 --csv "$fx/response$preset.csv" >/dev/null
done

cd "$work/project"
export MSE_WEB_FIXTURES=$fx MSE_WEB_SCREENSHOTS=$work/screenshots
export MSE_WASM_EXPORTS=$root/build/wasm/msenhancer.exports
node --test package.test.mjs
node --test page.test.mjs
echo "screenshots: $work/screenshots"
