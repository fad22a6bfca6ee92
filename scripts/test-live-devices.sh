#!/usr/bin/env bash
# `enhance live` following the output device, on the private audio stack of
# scripts/lib/pipewire-stack.sh with three null sinks: null-sink standing in for
# the speakers (chosen, WirePlumber's first), "headphones" (described
# "Headphones") and "bt-headset", which appears and goes as a Bluetooth
# headset does. live.conf gives preset 3 at strength 80 by default, the
# effect off on Headphones (by description) and preset 1 on bt-headset (by
# node name). At each step a recording played to the default output is
# captured at the device that should play it and compared, bit for bit,
# with enhance --gain 0's render with that device's settings:
#   speakers    on: the effect plays into the chosen output
#   headphones  chosen by hand while a program plays: the effect plays into
#               them and stays the default, the program stays on it
#   bluetooth   a headset that appears is played into; when it goes, the
#               headphones chosen before it are again
#   set         --device writes that device's settings; status names the
#               device and the settings in force
#   toggle      twice on the headphones: their own switch saved, and in force
#   meter       while enhance's test signal plays: the correlation and
#               side-to-mid energy after and before the effect, within 0.05
#               and 0.5 dB of enhance analyze's for the render and the input
#   programs    two pw-play streams, application.name Caller and Music:
#               with Caller left out it plays straight to the device and
#               Music through the effect, again after off and on; with
#               only Caller let in (the file edited while they play), the
#               other way round
#   off         the device played into is the default output again
set -euo pipefail
cd "$(dirname "$0")/.."
stack_tools=(pw-cli)
source scripts/lib/live-stack.sh

# WirePlumber 0.4.13 crashes when a node goes within 5 s of its idle
# suspension being planned (suspend-node.lua keeps the timer of a node
# removed): these sinks are never suspended.
add_sink() {  # NAME DESCRIPTION PRIORITY: a null sink, there until remove_sink
  pw-cli create-node adapter "{ factory.name = support.null-audio-sink node.name = \"$1\"
    node.description = \"$2\" media.class = Audio/Sink audio.position = [ FL FR ]
    priority.session = $3 object.linger = true session.suspend-timeout-seconds = 0 }" >/dev/null
  wait_for "the sink $1" has_port -i "$1:playback_FR"
}
remove_sink() {  # NAME
  local id
  id=$(pw-cli ls Node | awk -v name="node.name = \"$1\"" '$1 == "id" { id = $2 } index($0, name) { print id + 0 }')
  pw-cli destroy "$id" >/dev/null
  wait_for "the sink $1 gone" bash -c "! pw-link -i | grep -q '^$1:'"
}
plays_into() {  # NODE: the effect's output linked to NODE
  pw-link -l 2>/dev/null | grep -A1 -x "$1:playback_FL" | grep -q 'effect_output.msenhancer_live:output_FL'
}
stream_on_effect() {  # pw-play's output linked to the effect's input
  pw-link -l 2>/dev/null | grep -A1 -x 'effect_input.msenhancer_live:playback_FL' | grep -q 'pw-play:output_FL'
}
# Plays $in to the default output, captured at SINK: enhance --gain 0 ARGS's render.
heard_as() {  # STEP SINK ARGS...
  local step=$1
  capture_sink=$2
  shift 2
  "$enhance" "$in" "$work/ref-$step.wav" --gain 0 "$@" --format float -q
  capture "$in" "$work/cap-$step.wav" "" 48000
  compare "$work/cap-$step.wav" "$work/ref-$step.wav"
  [ "$agree" = "$overlap" ] && [ "$((ref0 + overlap))" -ge "$signal_end" ] ||
    fail "$step: frame $agree of the capture at $capture_sink differs from enhance --gain 0 $*"
  echo "$step: $overlap frames at $capture_sink, as enhance --gain 0 $* renders them"
}
in_force() {  # STEP DEVICE SETTING: status names DEVICE with SETTING
  live "$1" status
  grep -qF -- "  device: $2 " <<<"$said" && grep -qF -- "with $3" <<<"$said" ||
    fail "$1: status does not name $2 with $3"
}

stack_up 48000
add_sink headphones Headphones 1500
choose null-sink
wait_for "null-sink chosen" is_default null-sink
mkdir -p "$(dirname "$settings")"
cat >"$settings" <<'CONF'
preset = 3
strength = 80
devices = {
  "Headphones" = { enabled = false }
  "bt-headset" = { preset = 1 }
}
CONF

# --- speakers: the output chosen when the effect starts
live speakers on
heard_as speakers null-sink --preset 3 --strength 80
in_force speakers null-sink "the default settings"

# --- headphones chosen by hand while a program plays
spawn pw-play.log timeout 60 pw-play "$in"
player=$spawned
wait_for "pw-play on the effect" stream_on_effect
choose headphones
wait_for "the effect playing into the headphones" plays_into headphones
wait_for "the effect the default again" is_default effect_input.msenhancer_live
wait_for "pw-play back on the effect" stream_on_effect
wait "$player" || fail "pw-play $in"
forget "$player"
heard_as headphones headphones --bypass
in_force headphones headphones "the settings of the device Headphones"

# --- a Bluetooth headset appears, then goes
add_sink bt-headset "BT Headset" 1000
wait_for "the effect playing into the headset" plays_into bt-headset
heard_as bluetooth bt-headset --preset 1 --strength 80
in_force bluetooth bt-headset "the settings of the device bt-headset"
remove_sink bt-headset
wait_for "the effect back on the headphones" plays_into headphones
is_default effect_input.msenhancer_live || fail "bluetooth: the default output is $(default_sink default.audio.sink)"
heard_as bluetooth-gone headphones --bypass

# --- set --device: that device's own; the one playing keeps its settings
live set set --device bt-headset --strength 30
grep -qF '"bt-headset" = { preset = 1 strength = 30 }' "$settings" || fail "set: $settings: $(cat "$settings")"
live set set --device Headphones --no-bypass --preset 4
heard_as set headphones --preset 4 --strength 80
in_force set headphones "the settings of the device Headphones"

# --- toggle: the switch in force on the device, saved where it came from
for want in "false:enabled 0" "true:enabled 1"; do
  live toggle toggle
  grep -qF "\"Headphones\" = { enabled = ${want%%:*} preset = 4 }" "$settings" && grep -qx 'enabled    = true .*' "$settings" ||
    fail "toggle: $settings: $(cat "$settings")"
  live toggle status
  grep -q "^  ports in force: ${want#*:}," <<<"$said" || fail "toggle: not ${want#*:} in force"
done

# --- meter: the stereo image after and before the effect, as enhance
# analyze measures the render (with the headphones' settings) and the input
"$enhance" test-signal "$work/signal.wav" --seconds 8
"$enhance" "$work/signal.wav" "$work/signal-out.wav" --gain 0 --preset 4 --strength 80 --format float -q
image() {  # FILE: its correlation and side-to-mid energy, as enhance analyze says
  "$enhance" analyze "$1" | awk '/^correlation/ { c = $2 } $1 == "side-to-mid" && $3 == "dB" { s = $4 } END { print c, s }'
}
spawn pw-play.log timeout 60 pw-play "$work/signal.wav"
player=$spawned
sleep 0.5
meter=$("$enhance" live meter --seconds 4 --window 3) || fail "meter: $meter"
wait "$player" || fail "pw-play $work/signal.wav"
forget "$player"
last=$(tail -n 1 <<<"$meter")
echo "meter: $last"
read -r out_c out_s in_c in_s < <(sed -n 's/^out: level .* dB (peak .* dB), correlation \([-0-9.]*\), side to mid \([-0-9.]*\) dB; in: correlation \([-0-9.]*\), side to mid \([-0-9.]*\) dB$/\1 \2 \3 \4/p' <<<"$last")
read -r want_out_c want_out_s < <(image "$work/signal-out.wav")
read -r want_in_c want_in_s < <(image "$work/signal.wav")
echo "meter: enhance analyze says correlation $want_out_c, side to mid $want_out_s dB after; $want_in_c, $want_in_s dB before"
awk -v a="$out_c" -v b="$want_out_c" -v c="$out_s" -v d="$want_out_s" -v e="$in_c" -v f="$want_in_c" \
    -v g="$in_s" -v h="$want_in_s" 'BEGIN {
  d1 = a - b; d2 = c - d; d3 = e - f; d4 = g - h
  exit !(a != "" && d1 * d1 <= 0.0025 && d2 * d2 <= 0.25 && d3 * d3 <= 0.0025 && d4 * d4 <= 0.25) }' ||
  fail "meter: the figures differ from enhance analyze's by more than 0.05 and 0.5 dB"

# --- programs left out or let in: "caller" (application.name Caller) and
# "music" (Music), both playing while the list changes and across off/on
"$wav" join "$work/long.wav" 0 0 "$in" "$in" "$in" "$in"
into() {  # STREAM NODE: STREAM's output linked to NODE's input
  pw-link -l 2>/dev/null | grep -A1 -x "$1:output_FL" | grep -qx "  |-> $2:playback_FL"
}
routed() {  # STEP STREAM NODE...: each STREAM (caller, music) plays into its NODE
  local label=$1
  shift
  while [ $# -gt 0 ]; do
    wait_for "$label: $1 playing into $2" into "$1" "$2"
    shift 2
  done
  echo "$label: caller into $(pw-link -l | grep -A1 -x caller:output_FL | sed -n 's/ *|-> \(.*\):.*/\1/p')," \
    "music into $(pw-link -l | grep -A1 -x music:output_FL | sed -n 's/ *|-> \(.*\):.*/\1/p')"
}
printf 'apps_left_out = [ "caller" ]\n' >>"$settings"
for app in Caller Music; do
  spawn pw-play.log timeout 60 pw-play -P "{ application.name = $app node.name = ${app,,} }" "$work/long.wav"
done
routed left-out caller headphones music effect_input.msenhancer_live
live off off
routed off caller headphones music headphones
! pw-metadata -n default | grep -q "key:'target.object'" ||
  fail "off: a stream is still sent somewhere: $(pw-metadata -n default | grep target.object)"
live on on
routed on caller headphones music effect_input.msenhancer_live
sed -i 's/^apps_left_out = .*/apps_only = [ "CALLER" ]/' "$settings"
routed only caller effect_input.msenhancer_live music headphones
stop "${pids[@]: -2}"

# --- off: the device played into is the default output
live off off
is_default headphones || fail "off: the default output is $(default_sink default.audio.sink)"

echo "live-devices: all passed in $((SECONDS - started)) s"
