#!/usr/bin/env bash
# The scenarios with every instance in one lane encoding (MSE_TEST_LANES, set
# by tests/with-lanes.sh), scenario by scenario against the recorded digests:
# every encoding computes the same bits.
#
#   pinned-digests.sh RENDER-PROGRAM RECORDED-DIGESTS OUTPUT-DIR (its subfolder
#   named after the encoding)
set -euo pipefail
render=$1 recorded=$2 dir=$3/$MSE_TEST_LANES
source "$(dirname "$0")/../../scripts/lib/scenario-digests.sh"
mkdir -p "$dir"
"$render" "$dir/scenarios.bin" >"$dir/index.txt"
scenario_digests "$dir/scenarios.bin" "$dir/index.txt" >"$dir/scenarios.sha256"
if ! cmp -s "$recorded" "$dir/scenarios.sha256"; then
  echo "FAIL: $(diff "$recorded" "$dir/scenarios.sha256" | grep -c '^>' || true) scenario(s) differ in $MSE_TEST_LANES:" >&2
  diff "$recorded" "$dir/scenarios.sha256" | sed -n 's/^> [0-9a-f]* /  /p' | head -n 20 >&2
  exit 1
fi
echo "ok: $(wc -l <"$recorded") scenarios as recorded, in $MSE_TEST_LANES"
