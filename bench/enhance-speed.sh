#!/usr/bin/env bash
# What the two-pass options cost: `enhance` renders of one real-length FLAC
# with the release build (build/release), plain, with --headroom and with
# --match-loudness, each run ROUNDS times (default 9) in turns so that the
# machine's load falls on all alike. Prints the median wall and CPU time
# (user + system: --match-loudness measures on threads of its own) and the
# ratio of each to the plain render's. A plain render of a file that
# reaches the limiter's ceiling makes one more pass, to find the --gain
# that avoids it; "--gain -10", which avoids it, is a plain render without.
# "ffmpeg -af lv2" is that render through ffmpeg hosting the same build's
# plugin, where ffmpeg and the bundle are there.
#
#   bench/enhance-speed.sh [FILE] [ROUNDS]
#   ENHANCE=other/build/enhance bench/enhance-speed.sh     # another build's
#
# FILE by default: the 184 s soundtrack frozen-mainzik-2p.ogg of Debian's
# frozen-bubble-data, as 16-bit FLAC at 44100 Hz, when that is installed;
# else 180 s of `enhance test-signal` (an arpeggio with side content and
# percussion) at 44100 Hz, as 16-bit FLAC.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${2:-9}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -n "${ENHANCE:-}" ]; then
  enhance=$ENHANCE
else
  cmake --preset release >/dev/null
  cmake --build --preset release -j 4 >/dev/null
  enhance=$PWD/build/release/tools/enhance
fi

song=/usr/share/games/frozen-bubble/snd/frozen-mainzik-2p.ogg
if [ -n "${1:-}" ]; then
  in=$1
elif [ -f "$song" ]; then
  in=$work/song.flac
  "$enhance" -q --bypass --format 16 "$song" "$in"
else
  in=$work/song.flac
  "$enhance" test-signal "$work/song.wav" --seconds 180 --rate 44100
  "$enhance" -q --bypass "$work/song.wav" "$in"
fi
echo "$(basename "$in"): $("$enhance" "$in" "$work/probe.flac" --bypass 2>&1 | grep -o '[0-9.]* s at [0-9]* Hz' | head -1)"
echo "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(nproc) CPUs; $rounds rounds"

# The same one-pass render (--gain -10) by another host of the effect: ffmpeg
# with the LV2 plugin of the same build, decoding and encoding FLAC itself.
modes=(plain "--gain -10" --headroom --match-loudness)
bundle=$(dirname "$(dirname "$enhance")")/lv2
if command -v ffmpeg >/dev/null && [ -d "$bundle/msenhancer.lv2" ]; then
  modes+=("ffmpeg -af lv2")
fi
run_mode() {  # MODE
  case $1 in
    plain) "$enhance" -q "$in" "$work/out.flac" ;;
    "ffmpeg -af lv2")
      LV2_PATH=$bundle ffmpeg -nostdin -loglevel error -y -i "$in" \
        -af 'lv2=p=urn\\:msenhancer\\:lv2:c=input_gain=-10' -c:a flac -sample_fmt s16 "$work/out.flac" ;;
    # shellcheck disable=SC2086  # the words of the option
    *) "$enhance" -q "$in" "$work/out.flac" $1 ;;
  esac
}
declare -A wall cpu
TIMEFORMAT='%R %U %S'
for ((r = 0; r < rounds; r++)); do
  for m in "${modes[@]}"; do
    t=$({ time run_mode "$m" 2>/dev/null; } 2>&1)
    read -r real user sys <<<"$t"
    wall[$m]+="$real "
    cpu[$m]+="$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }') "
  done
done

median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
base_wall=$(median <<<"${wall[plain]}")
base_cpu=$(median <<<"${cpu[plain]}")
printf '%-18s %8s %7s %8s %7s\n' mode "wall s" ratio "CPU s" ratio
for m in "${modes[@]}"; do
  w=$(median <<<"${wall[$m]}")
  c=$(median <<<"${cpu[$m]}")
  awk -v m="$m" -v w="$w" -v c="$c" -v bw="$base_wall" -v bc="$base_cpu" \
    'BEGIN { printf "%-18s %8.3f %7.2f %8.3f %7.2f\n", m, w, w / bw, c, c / bc }'
done
