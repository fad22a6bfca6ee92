#!/usr/bin/env bash
# The API-sequence fuzzer. Builds it with clang, ASan and UBSan in build/fuzz,
# replays the committed corpus with the plain driver, fuzzes for a bounded
# time (FUZZ_SECONDS, at least 60) starting from that corpus, then replays
# the corpus against the 32-bit Windows DLL under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
seconds=${FUZZ_SECONDS:-60}
if [ "$seconds" -lt 60 ]; then seconds=60; fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"

echo "-- replaying fuzz/corpus natively"
build/fuzz/fuzz/fuzz_replay fuzz/corpus

echo "-- fuzzing for ${seconds} s"
# New inputs land in a scratch directory: the committed corpus changes only
# by a deliberate merge.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build/fuzz/fuzz/api_sequence_fuzzer -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix=build/fuzz/ "$work" fuzz/corpus 2>&1 | grep -v -e '^#' -e NEW_FUNC

echo "-- replaying fuzz/corpus against msenhancer.dll under Wine"
source scripts/lib/wine-env.sh win32
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs" --target msenhancer fuzz_replay
(cd build/windows && wine fuzz_replay.exe "$(winepath -w "$PWD/../../fuzz/corpus")")
