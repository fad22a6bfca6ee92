#!/usr/bin/env bash
# Builds the release preset and renders the demo into out/: a generated
# stereo test signal (a centred melody, room noise in the side signal,
# percussion alternating left and right), its render through the default
# preset, a render that switches between the original and the effect under a
# fade every two seconds, the effect trimmed to the original's loudness so
# that the two can be compared by ear (louder sounds better), and the
# response of every preset.
# MSE_DEMO_BUILD_DIR builds elsewhere than build/release.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${MSE_DEMO_BUILD_DIR:-build/release}
cmake --preset release -B "$build" >/dev/null
cmake --build "$build"
enhance=$build/tools/enhance

mkdir -p out
"$enhance" test-signal out/demo-input.wav --seconds 8
"$enhance" out/demo-input.wav out/demo-enhanced.wav
"$enhance" out/demo-input.wav out/demo-switching.wav --match-loudness --bypass --bypass-at 2 --bypass-at 4 --bypass-at 6
"$enhance" response --csv out/response.csv --svg out/response.svg

cat <<TEXT

Demo in $(pwd)/out:
  demo-input.wav      the test signal, 8 s, 16-bit 48000 Hz
  demo-enhanced.wav   through the default preset (2)
  demo-switching.wav  original and effect in turn, two seconds each, under a fade, at one loudness
                      (--match-loudness: the effect trimmed to the original's integrated loudness)
  response.svg        magnitude response of every preset, mid and side input (open in a browser)
  response.csv        the same figures
TEXT
