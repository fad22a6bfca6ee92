#!/usr/bin/env bash
# The LV2 plugin in real hosts, on a private audio stack: a session bus,
# pipewire and wireplumber in a temporary XDG_RUNTIME_DIR and HOME, a null
# sink driving the graph at quanta of 1024 frames, the bundle in LV2_PATH
# (nowhere else searched). A recording from Debian's freedesktop sound
# theme is played with pw-play, what reaches the null sink is captured
# from its monitor with pw-record, aligned on the first non-zero frame and
# held bit for bit against enhance's render:
#   filter-chain  the README's own snippet, as it stands: enhance's defaults
#   volume        the sink's volume at 0.5: enhance on the input at half level
#   bypass        "mse:enabled" 0 set live with pw-cli: enhance --bypass-at
#                 the time it took effect, --block 1024
#   change        preset, strength and input gain set live: the plugin fades
#                 to silence and back; from the end of that fade the capture
#                 is enhance's render, with those settings, of the input
#                 from the silent frame on
#   jalv          pw-jack jalv -c preset=1 -c strength=40, then the bundle's
#                 preset "3: Medium, two paths" chosen at jalv's prompt, linked
#                 with pw-link: enhance --preset 3
#   rate          the snippet's audio.rate option in a 96000 Hz graph: the
#                 filter runs at 48000 Hz, and a 300 Hz side tone is raised
#                 as the 48000 Hz design raises it
# Every process it starts is stopped by its id, on failure too. Outside CI
# it skips when the packages are missing; in CI (CI set) it fails.
set -euo pipefail
cd "$(dirname "$0")/.."
stack_tools=(pw-cli pw-dump pw-jack jalv python3)
source scripts/lib/pipewire-stack.sh

readme_snippet() {  # the PipeWire snippet of the README, as a user saves it
  awk '/^    context\.modules = \[$/ { on = 1 } on { print substr($0, 5) } on && /^    \]$/ { exit }' \
    "$root/README.md"
}

snippet=$(readme_snippet)
[ -n "$snippet" ] || fail "no PipeWire snippet (an indented 'context.modules = [' block) in the README"

# --- filter-chain: the README's snippet as it stands
stack_up 48000 "$snippet"
capture "$in" "$work/cap.wav" effect_input.msenhancer 48000
compare "$work/cap.wav" "$work/ref.wav"
[ "$agree" = "$overlap" ] || fail "filter-chain: frame $agree of the capture differs from enhance's render"
[ "$((ref0 + overlap))" -ge "$signal_end" ] || fail "filter-chain: the capture ends early ($overlap frames)"
echo "filter-chain: $overlap frames as enhance renders them"

# --- the sink's volume comes before the filter: at 0.5, enhance's render
# of the input at half its level (-6.0206 dB is 0.5 in single precision)
stack_down
stack_up 48000 "$snippet"
pw-cli s effect_input.msenhancer Props '{ channelVolumes = [ 0.5 0.5 ] }' >/dev/null ||
  fail "volume: pw-cli"
capture "$in" "$work/cap.wav" effect_input.msenhancer 48000
"$wav" scale "$in" "$work/in-half.wav" -6.020599913
"$enhance" "$work/in-half.wav" "$work/ref-half.wav" --format float -q
compare "$work/cap.wav" "$work/ref-half.wav"
[ "$agree" = "$overlap" ] && [ "$((ref0 + overlap))" -ge "$signal_end" ] ||
  fail "volume: frame $agree of the capture differs from enhance's render of the input at half level"
echo "volume: at 0.5, $overlap frames as enhance renders the input at half level"

# --- bypass switched live
stack_down
stack_up 48000 "$snippet"
capture "$in" "$work/cap.wav" effect_input.msenhancer 48000 \
  1.5 pw-cli s effect_input.msenhancer Props '{ params = [ "mse:enabled" 0 ] }'
compare "$work/cap.wav" "$work/ref.wav"
[ "$((ref0 + agree))" -lt "$signal_end" ] || fail "bypass: the live switch left no trace"
at=$((ref0 + agree))  # the first frame of the fade, in the input
seconds=$(awk -v f="$at" 'BEGIN { printf "%.9f", f / 48000 }')
"$enhance" "$in" "$work/ref-bypass.wav" --format float --block 1024 --bypass-at "$seconds" -q
compare "$work/cap.wav" "$work/ref-bypass.wav"
[ "$agree" = "$overlap" ] && [ "$((ref0 + overlap))" -ge "$signal_end" ] ||
  fail "bypass from frame $at: frame $agree of the capture differs from enhance --bypass-at $seconds"
echo "bypass: switched at frame $at, as enhance --bypass-at $seconds --block 1024 renders it"

# --- preset, strength and input gain changed live. The values may reach the
# plugin in more than one quantum, which makes one fade each; the preset,
# written last, restarts the filters at the last one's bottom.
stack_down
stack_up 48000 "$snippet"
capture "$in" "$work/cap.wav" effect_input.msenhancer 48000 1.5 pw-cli s effect_input.msenhancer \
  Props '{ params = [ "mse:strength" 72 "mse:input_gain" -6 "mse:preset" 3 ] }'
check_change change "$work/cap.wav" "$work/ref.wav" -6 --preset 3 --strength 72

# --- jalv under pw-jack, linked by hand
stack_down
stack_up 48000
mkfifo "$work/jalv.in"
exec {jalv_stdin}<>"$work/jalv.in"  # jalv reads commands from stdin and quits at its end
spawn_input=$work/jalv.in spawn jalv.log stdbuf -oL pw-jack jalv -x -n mse-jalv -c preset=1 -c strength=40 \
  urn:msenhancer:lv2
jalv=$spawned
wait_for "jalv's ports" has_port -i mse-jalv:in_r
# Its prompt's "presets" lists the bundle's presets; "preset URI" applies
# one, "controls" prints the ports' values.
echo presets >&"$jalv_stdin"
wait_for "jalv's preset list" grep -q 'urn:msenhancer:lv2#preset-3 (3: Medium, two paths)' "$work/log/jalv.log"
echo "preset urn:msenhancer:lv2#preset-3" >&"$jalv_stdin"
jalv_set() { echo controls >&"$jalv_stdin"; sleep 0.1; grep -Eq '(^|> )preset = 3\.0*$' "$work/log/jalv.log" &&
             grep -Eq '(^|> )strength = 0\.0*$' "$work/log/jalv.log"; }
wait_for "jalv's preset 3" jalv_set
pw-link mse-jalv:out_l null-sink:playback_FL && pw-link mse-jalv:out_r null-sink:playback_FR ||
  fail "pw-link jalv to the null sink"
# The leading silence leaves time to link both channels: the plugin's
# output stays exactly zero until the recording starts.
capture "$in" "$work/cap.wav" link:mse-jalv 48000
stop "$jalv"
exec {jalv_stdin}>&-
"$enhance" "$in" "$work/ref-jalv.wav" --preset 3 --format float -q
compare "$work/cap.wav" "$work/ref-jalv.wav"
[ "$agree" = "$overlap" ] && [ "$((ref0 + overlap))" -ge "$signal_end" ] ||
  fail "jalv: frame $agree of the capture differs from enhance --preset 3"
echo "jalv, the preset \"3: Medium, two paths\" chosen at its prompt: $overlap frames as enhance --preset 3 renders them"

# --- the rate option in a 96000 Hz graph
stack_down
rated=$(printf '%s\n' "$snippet" | sed 's/^\( *\)# *\(audio\.rate *= *48000\)/\1\2/')
[ "$rated" != "$snippet" ] || fail "the README's snippet has no '#audio.rate = 48000' line"
stack_up 96000 "$rated"
node_rate() {  # NODE: the rate of its format
  pw-dump | python3 -c '
import json, sys
for o in json.load(sys.stdin):
    props = o.get("info", {}).get("props", {})
    if props.get("node.name") == sys.argv[1]:
        print(o["info"]["params"]["Format"][0]["rate"])' "$1"
}
rates() { filter_rate=$(node_rate effect_input.msenhancer) sink_rate=$(node_rate null-sink); }
"$wav" gen "$work/tone-96k.wav" 96000 96000 300
"$wav" gen "$work/tone-48k.wav" 48000 48000 300
capture "$work/tone-96k.wav" "$work/cap-96k.wav" effect_input.msenhancer 96000 0.5 rates
[ "$filter_rate" = 48000 ] && [ "$sink_rate" = 96000 ] ||
  fail "rate: the filter runs at ${filter_rate:-?} Hz, the null sink at ${sink_rate:-?} Hz"
side_gain() {  # IN OUT RATE: dB from IN to OUT on the side signal, over 0.5 s from 0.25 s in
  local start=$(($3 / 4)) span=$(($3 / 2)) out0
  out0=$("$wav" find "$2" 0 nonzero)
  awk -v a="$("$wav" level "$1" "$start" "$span")" -v b="$("$wav" level "$2" $((out0 + start)) "$span")" \
    'BEGIN { printf "%.2f", b - a }'
}
"$enhance" "$work/tone-48k.wav" "$work/ref-48k.wav" --format float -q
"$enhance" "$work/tone-96k.wav" "$work/ref-96k.wav" --format float -q
heard=$(side_gain "$work/tone-96k.wav" "$work/cap-96k.wav" 96000)
at48=$(side_gain "$work/tone-48k.wav" "$work/ref-48k.wav" 48000)
at96=$(side_gain "$work/tone-96k.wav" "$work/ref-96k.wav" 96000)
awk -v h="$heard" -v a="$at48" -v b="$at96" \
  'BEGIN { d = h - a; e = h - b; exit !(d < 0.5 && d > -0.5 && (e > 5 || e < -5)) }' ||
  fail "rate: a 300 Hz side tone is raised by $heard dB; at 48000 Hz by $at48, at 96000 Hz by $at96"
echo "rate: the filter at $filter_rate Hz in a $sink_rate Hz graph; a 300 Hz side tone raised by" \
  "$heard dB ($at48 dB at 48000 Hz, $at96 dB at 96000 Hz)"
stack_down

echo "pipewire: all passed in $((SECONDS - started)) s"
