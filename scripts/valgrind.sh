#!/usr/bin/env bash
# Every native test program once under valgrind memcheck, in build/valgrind
# (a plain debug build: no sanitizer runtime in the way). Any error, leak or
# use of an undefined value fails the run. With --library, only the
# library's own (below tests/): the part of the test run that needs
# memcheck, which sees every byte of an unaligned access where
# AddressSanitizer does not.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
programs=$PWD/build/valgrind/
[ "${1:-}" = --library ] && programs=$PWD/build/valgrind/tests/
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
' "$programs")
# Fair scheduling: under memcheck one thread runs at a time, and with the
# default lock a thread that loops (the thread test's churn of instances) can
# take it back again and again while the others wait; beside the other
# programs, on a busy machine, that test then took 13 minutes instead of 1.
memcheck="valgrind --tool=memcheck --fair-sched=yes --error-exitcode=99 --leak-check=full \
  --errors-for-leak-kinds=definite,indirect --track-origins=yes --quiet"
# The programs run side by side, each with its reports in a log of its own.
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
run() {  # index, directory, command
  local status=0
  # Test output goes away; valgrind's reports come on stderr.
  (cd "$2" && eval "$memcheck $3") >/dev/null 2>"$logs/$1" || status=$?
  echo "$status" >"$logs/$1.status"
}
for i in "${!commands[@]}"; do
  line=${commands[$i]}
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run "$i" "${line%%$'\t'*}" "${line#*$'\t'}" &
done
wait
failed=0
for i in "${!commands[@]}"; do
  status=$(cat "$logs/$i.status")
  echo "== ${commands[$i]#*$'\t'}"
  if [ "$status" -ne 0 ]; then
    # 99: valgrind found errors; anything else: the test itself failed.
    cat "$logs/$i"
    echo "   exit status $status"
    failed=1
  fi
done
if [ "$failed" -ne 0 ]; then
  echo "valgrind: errors found"
  exit 1
fi
echo "valgrind: ${#commands[@]} test programs clean"
