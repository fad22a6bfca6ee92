#!/usr/bin/env bash
# The LV2 plugin in two more hosts that no one here wrote, rendering files:
#   gstreamer  gst-launch-1.0 with the lv2 element of gstreamer1.0-plugins-bad
#              (the bundle's stereo groups make it one audio filter, named
#              urn-msenhancer-lv2 after the plugin's URI; ports are properties)
#   ffmpeg     its lv2 audio filter, -af lv2=p=<URI>:c=<symbol>=<value>|...
# Each renders a test signal at 48000 and 44100 Hz, and its render is held
# bit for bit against enhance's: at the plugin's defaults (which shows that
# the host starts the ports at their lv2:default), with a preset, a strength
# and an input gain, and disabled (the input untouched). Outside CI it skips
# when the hosts are missing; in CI (CI set) it fails.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source scripts/lib/require-tools.sh
require_tools gst-launch-1.0 gst-inspect-1.0 ffmpeg

cmake --preset dev >/dev/null
cmake --build --preset dev -j "$(nproc)" --target msenhancer_lv2 enhance lv2_wav_tool
build=$root/build/dev
enhance=$build/tools/enhance
wav=$build/plugins/lv2/tests/lv2_wav_tool
uri=urn:msenhancer:lv2
started=$SECONDS

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# Only this bundle, and a registry of GStreamer's own that starts empty.
export LV2_PATH=$build/lv2 GST_REGISTRY=$work/gst-registry.bin
unset GST_PLUGIN_PATH

gst-inspect-1.0 urn-msenhancer-lv2 >"$work/inspect" 2>&1 ||
  fail "GStreamer has no element urn-msenhancer-lv2: $(tail -n 3 "$work/inspect")"

gstreamer() {  # IN OUT [PROPERTY=VALUE...]
  local in=$1 out=$2
  shift 2
  gst-launch-1.0 -q filesrc location="$in" ! wavparse ! urn-msenhancer-lv2 "$@" ! wavenc ! \
    filesink location="$out" >"$work/gst.log" 2>&1 || fail "gst-launch-1.0 $*: $(tail -n 3 "$work/gst.log")"
}
ffmpeg_lv2() {  # IN OUT [SYMBOL=VALUE|...]
  local in=$1 out=$2 filter="lv2=p=${uri//:/\\\\:}"
  [ -z "${3:-}" ] || filter+=":c=$3"
  ffmpeg -nostdin -hide_banner -loglevel error -y -i "$in" -af "$filter" -c:a pcm_f32le "$out" \
    >"$work/ffmpeg.log" 2>&1 || fail "ffmpeg -af $filter: $(tail -n 3 "$work/ffmpeg.log")"
}

chosen="--preset 3 --strength 80 --gain -6"
declare -A described=([defaults]="enhance's render" [set]="enhance $chosen" [input]="the input")
for rate in 48000 44100; do
  in=$work/input.wav
  "$wav" gen "$in" "$rate" $((rate * 2))
  "$enhance" "$in" "$work/defaults.wav" --gain 0 --format float -q
  # shellcheck disable=SC2086  # one option a word
  "$enhance" "$in" "$work/set.wav" $chosen --format float -q
  "$wav" same "$work/defaults.wav" "$work/set.wav" 2>/dev/null &&
    fail "the fixture: enhance's two settings render alike"
  # HOST|SETTINGS|REFERENCE: enhance's render of those settings, or the input
  cases=(
    "gstreamer||defaults"
    "gstreamer|preset=3 strength=80 input-gain=-6|set"
    "gstreamer|enabled=0|input"
    "ffmpeg_lv2||defaults"
    "ffmpeg_lv2|preset=3|strength=80|input_gain=-6|set"
    "ffmpeg_lv2|enabled=0|input"
  )
  for c in "${cases[@]}"; do
    host=${c%%|*} reference=${c##*|} settings=${c#*|}
    settings=${settings%|*}
    if [ "$host" = gstreamer ]; then
      # shellcheck disable=SC2086  # one property a word
      gstreamer "$in" "$work/out.wav" $settings
    else
      ffmpeg_lv2 "$in" "$work/out.wav" "$settings"
    fi
    "$wav" same "$work/out.wav" "$work/$reference.wav" ||
      fail "at $rate Hz, ${host%_lv2} with '${settings:-the defaults}' differs from ${described[$reference]}"
    echo "$rate Hz, ${host%_lv2}, ${settings:-the defaults}: bit for bit ${described[$reference]}"
  done
done
echo "gstreamer and ffmpeg: all passed in $((SECONDS - started)) s"
