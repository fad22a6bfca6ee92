#!/usr/bin/env bash
# Every native test program once under valgrind memcheck, in build/valgrind
# (a plain debug build: no sanitizer runtime in the way). Any error, leak or
# use of an undefined value fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
cmake -S . -B build/valgrind -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build/valgrind -j "$jobs"

# Each test's directory and command line, as ctest would run them; only
# the programs built here, not scripts.
mapfile -t commands < <(ctest --test-dir build/valgrind --show-only=json-v1 | python3 -c '
import json, shlex, sys
for t in json.load(sys.stdin)["tests"]:
    cmd = t["command"]
    if not cmd[0].startswith(sys.argv[1]):
        continue
    wd = next((p["value"] for p in t.get("properties", []) if p["name"] == "WORKING_DIRECTORY"), "build/valgrind")
    print(wd + "\t" + shlex.join(cmd))
' "$PWD/build/valgrind/")
memcheck="valgrind --tool=memcheck --error-exitcode=99 --leak-check=full \
  --errors-for-leak-kinds=definite,indirect --track-origins=yes --quiet"
failed=0
for line in "${commands[@]}"; do
  dir=${line%%$'\t'*}
  cmd=${line#*$'\t'}
  echo "== $cmd"
  # Test output goes away; valgrind's reports come on stderr.
  status=0
  (cd "$dir" && eval "$memcheck $cmd") >/dev/null || status=$?
  if [ "$status" -ne 0 ]; then
    # 99: valgrind found errors; anything else: the test itself failed.
    echo "   exit status $status"
    failed=1
  fi
done
if [ "$failed" -ne 0 ]; then
  echo "valgrind: errors found"
  exit 1
fi
echo "valgrind: ${#commands[@]} test programs clean"
