#!/usr/bin/env bash
# The API-sequence fuzzer and the LV2 plugin's fuzzer. Builds them with
# clang, ASan and UBSan in build/fuzz, replays each committed corpus with the
# plain driver, fuzzes each for a bounded time starting from its corpus
# (FUZZ_SECONDS, at least 60, for the API; LV2_FUZZ_SECONDS, 25 unless set,
# for the plugin), then replays the API corpus against the 32-bit Windows
# DLL under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
seconds=${FUZZ_SECONDS:-60}
if [ "$seconds" -lt 60 ]; then seconds=60; fi
lv2_seconds=${LV2_FUZZ_SECONDS:-25}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"

echo "-- replaying fuzz/corpus natively"
build/fuzz/fuzz/fuzz_replay fuzz/corpus

echo "-- fuzzing for ${seconds} s"
# New inputs land in a scratch directory: the committed corpus changes only
# by a deliberate merge.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/api" "$work/lv2"
build/fuzz/fuzz/api_sequence_fuzzer -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix=build/fuzz/ "$work/api" fuzz/corpus 2>&1 | grep -v -e '^#' -e NEW_FUNC

echo "-- replaying fuzz/lv2_corpus natively"
build/fuzz/fuzz/lv2_fuzz_replay fuzz/lv2_corpus

echo "-- fuzzing the LV2 plugin for ${lv2_seconds} s"
# A run that does not return within -timeout seconds is a failure.
build/fuzz/fuzz/lv2_sequence_fuzzer -max_total_time="$lv2_seconds" -timeout=10 \
  -print_final_stats=1 -artifact_prefix=build/fuzz/lv2- "$work/lv2" fuzz/lv2_corpus 2>&1 |
  grep -v -e '^#' -e NEW_FUNC

echo "-- replaying fuzz/corpus against msenhancer.dll under Wine"
source scripts/lib/wine-env.sh win32
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs" --target msenhancer fuzz_replay
(cd build/windows && wine fuzz_replay.exe "$(winepath -w "$PWD/../../fuzz/corpus")")
