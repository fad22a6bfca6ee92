#!/usr/bin/env bash
# What the measuring passes cost: `enhance` renders of one real-length FLAC
# with the release build (build/release), each run ROUNDS times (default 9)
# in turns so that the machine's load falls on all alike: "--gain -10", a
# plain one-pass render (the trim keeps it off the limiter's ceiling, so it
# makes no pass to find the --gain that would); the default, which measures
# first and trims down an output that would peak above -1 dBFS; "--gain 0",
# the effect untrimmed (on loud music one more pass after the render finds
# the --gain that avoids the ceiling); --headroom, --match-loudness and
# --mono-safe; with sox, a wide copy too. "ffmpeg -af lv2" is the one-pass
# render through ffmpeg hosting the same build's plugin, where ffmpeg and
# the bundle are there. Prints the median wall and CPU time (user + system:
# the meters run on threads of their own) and the ratio of each to the
# plain render of its file.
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

modes=("--gain -10" default "--gain 0" --headroom --match-loudness --mono-safe)
# The same one-pass render (--gain -10) by another host of the effect: ffmpeg
# with the LV2 plugin of the same build, decoding and encoding FLAC itself.
bundle=$(dirname "$(dirname "$enhance")")/lv2
if command -v ffmpeg >/dev/null && [ -d "$bundle/msenhancer.lv2" ]; then
  modes+=("ffmpeg -af lv2")
fi
# A wide copy, its right channel 15 ms late (sox). Preset 0 takes its image
# apart: a render then searches for the strength to name in its warning,
# and --mono-safe for the one it renders at; preset 2 holds it.
if command -v sox >/dev/null; then
  sox "$in" "$work/wide.flac" delay 0 0.015 trim 0 "$(soxi -D "$in")"
  modes+=("wide: --gain -10" "wide: default" "wide: --preset 0" "wide: --mono-safe" "wide: --mono-safe --preset 0")
fi
run_mode() {  # MODE
  local option=$1 file=$in
  if [[ $option == wide:* ]]; then option=${option#wide: } file=$work/wide.flac; fi
  case $option in
    default) "$enhance" -q "$file" "$work/out.flac" ;;
    "ffmpeg -af lv2")
      LV2_PATH=$bundle ffmpeg -nostdin -loglevel error -y -i "$file" \
        -af 'lv2=p=urn\\:msenhancer\\:lv2:c=input_gain=-10' -c:a flac -sample_fmt s16 "$work/out.flac" ;;
    # shellcheck disable=SC2086  # the words of the option
    *) "$enhance" -q "$file" "$work/out.flac" $option ;;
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
base_wall=$(median <<<"${wall[--gain -10]}")
base_cpu=$(median <<<"${cpu[--gain -10]}")
printf '%-30s %8s %7s %8s %7s\n' mode "wall s" ratio "CPU s" ratio
for m in "${modes[@]}"; do
  w=$(median <<<"${wall[$m]}")
  c=$(median <<<"${cpu[$m]}")
  bw=$base_wall bc=$base_cpu
  if [[ $m == wide:* ]]; then
    bw=$(median <<<"${wall[wide: --gain -10]}") bc=$(median <<<"${cpu[wide: --gain -10]}")
  fi
  awk -v m="$m" -v w="$w" -v c="$c" -v bw="$bw" -v bc="$bc" \
    'BEGIN { printf "%-30s %8.3f %7.2f %8.3f %7.2f\n", m, w, w / bw, c, c / bc }'
done
