#!/usr/bin/env bash
# The README's GNU parallel command for several hosts, run as written but
# with this machine alone (-S :), in a throwaway HOME holding a small Music
# folder (FLAC and WAV, in subfolders, a name with a space): every output
# must be byte for byte what `enhance batch` writes for the same folder,
# and the inputs must be left as they were. It uses the dev build's enhance
# (build/dev). Outside CI it skips when parallel is missing; in CI it fails.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
if ! command -v parallel >/dev/null; then
  if [ -n "${CI:-}" ]; then
    echo "FAIL: missing parallel (scripts/setup-debian.sh --tests installs it)" >&2
    exit 1
  fi
  echo "skipped: missing parallel (scripts/setup-debian.sh --tests installs it)"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --preset dev >/dev/null
cmake --build --preset dev -j 4 --target enhance >/dev/null
export PATH=$root/build/dev/tools:$PATH HOME=$work/home

# The command: the README's lines from `cd ~ && find Music` to the last one
# continued, with the hosts replaced by this machine.
command=$(awk '/^    cd ~ && find Music/ { on = 1 } on { print substr($0, 5); if ($0 !~ /[|\\]$/) exit }' README.md)
[ -n "$command" ] || { echo "FAIL: the README holds no parallel command" >&2; exit 1; }
grep -q -- '-S [^ ]*' <<<"$command" || { echo "FAIL: the README's command names no hosts: $command" >&2; exit 1; }
command=$(sed 's/-S [^ ]*/-S :/' <<<"$command")
echo "$command"

mkdir -p "$HOME/Music/Artist/An Album" "$HOME/Music/Other"
enhance test-signal "$work/a.wav" --seconds 1.5
enhance test-signal "$work/b.wav" --seconds 2 --rate 44100
enhance -q --bypass "$work/a.wav" "$HOME/Music/Artist/An Album/01 first.flac"
enhance -q --bypass "$work/b.wav" "$HOME/Music/Artist/An Album/02.flac"
cp "$work/b.wav" "$HOME/Music/Other/c.wav"
(cd "$HOME" && find Music -type f -exec sha256sum {} + | sort) >"$work/inputs"

(cd "$HOME" && bash -c "$command")
enhance batch -q -o "$work/batch" "$HOME/Music"

failures=0
(cd "$HOME" && find Music -type f -exec sha256sum {} + | sort) | cmp -s - "$work/inputs" ||
  { echo "FAIL: the inputs changed" >&2; failures=1; }
want=$(cd "$work/batch" && find . -type f | sort)
have=$(cd "$HOME/Enhanced/Music" && find . -type f | sort)
[ "$want" = "$have" ] || { echo "FAIL: outputs"$'\n'"$have"$'\n'"against batch's"$'\n'"$want" >&2; failures=1; }
while read -r f; do
  cmp -s "$work/batch/$f" "$HOME/Enhanced/Music/$f" || { echo "FAIL: $f differs from batch's" >&2; failures=1; }
done <<<"$want"
jobs=$(awk 'NR > 1 && $7 == 0' "$HOME/enhance.log" | wc -l)
[ "$jobs" = 3 ] || { echo "FAIL: the job log holds $jobs jobs that succeeded:"$'\n'"$(cat "$HOME/enhance.log")" >&2; failures=1; }
[ "$failures" = 0 ] && echo "ok:   the README's parallel command writes what enhance batch writes ($(wc -l <<<"$want") files)"
exit "$failures"
