#!/usr/bin/env bash
# The LV2 plugin in real hosts, on a private audio stack: a session bus,
# pipewire and wireplumber in a temporary XDG_RUNTIME_DIR and HOME, a null
# sink driving the graph at quanta of 1024 frames, the bundle in that
# HOME's ~/.lv2. A recording from Debian's freedesktop sound theme is played
# with pw-play, what reaches the null sink is captured from its monitor with
# pw-record, aligned on the first non-zero frame and held bit for bit
# against enhance's render:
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
root=$PWD
jobs=$(nproc)
sounds=/usr/share/sounds/freedesktop/stereo
source scripts/require-tools.sh
require_tools dbus-daemon pipewire wireplumber pw-cli pw-dump pw-link pw-play pw-record pw-jack \
              jalv python3 timeout "$sounds/message-new-instant.oga"

cmake --preset dev >/dev/null
cmake --build --preset dev -j "$jobs" --target msenhancer_lv2 enhance lv2_wav_tool
build=$root/build/dev
enhance=$build/tools/enhance
wav=$build/plugins/lv2/tests/lv2_wav_tool
started=$SECONDS

work=$(mktemp -d)
mkdir -p "$work/run" "$work/home" "$work/log"
chmod 700 "$work/run"
export HOME=$work/home XDG_RUNTIME_DIR=$work/run
export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME LV2_PATH PIPEWIRE_REMOTE \
      PIPEWIRE_RUNTIME_DIR PIPEWIRE_CONFIG_DIR PIPEWIRE_CONFIG_NAME PIPEWIRE_DEBUG
confd=$HOME/.config/pipewire/pipewire.conf.d
mkdir -p "$confd" "$HOME/.lv2"
cp -r "$build/lv2/msenhancer.lv2" "$HOME/.lv2/"

# --- processes, each stopped by its id
pids=()
spawn() {  # LOG COMMAND...: runs COMMAND in the background, its input from
           # $spawn_input or nothing; its id in $spawned
  "${@:2}" <"${spawn_input:-/dev/null}" >>"$work/log/$1" 2>&1 &
  spawned=$!
  pids+=("$spawned")
}
running() {  # PID: not yet exited (a child that has exited stays a zombie until reaped)
  local state
  state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1) || true
  [ -n "$state" ] && [ "$state" != Z ]
}
forget() {  # PID: reaped, no longer ours to stop
  local keep=() pid
  for pid in "${pids[@]}"; do [ "$pid" = "$1" ] || keep+=("$pid"); done
  pids=("${keep[@]}")
}
stop() {  # PID...: SIGTERM, after 5 s SIGKILL, then reaped
  local pid i
  for pid in "$@"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "$@"; do
    for i in $(seq 50); do running "$pid" || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    forget "$pid"
  done
}
stop_all() {  # the newest first
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do stop "${pids[i]}"; done
}
cleanup() {
  stop_all
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for log in "$work"/log/*; do
    [ -s "$log" ] && { echo "--- ${log##*/}" >&2; tail -n 15 "$log" >&2; }
  done
  exit 1
}
wait_for() {  # WHAT COMMAND...: polls COMMAND for 10 s
  local i
  for i in $(seq 100); do "${@:2}" && return 0; sleep 0.1; done
  fail "timed out waiting for $1"
}
linked() { pw-link -l 2>/dev/null | grep -q "$1"; }
has_port() { pw-link "$1" 2>/dev/null | grep -qx "$2"; }

# --- the stack
readme_snippet() {  # the PipeWire snippet of the README, as a user saves it
  awk '/^    context\.modules = \[$/ { on = 1 } on { print substr($0, 5) } on && /^    \]$/ { exit }' \
    "$root/README.md"
}
stack_up() {  # RATE [SNIPPET]: a fresh stack, the graph at RATE, SNIPPET in conf.d
  local rate=$1 snippet=${2:-}
  rm -f "$confd"/*.conf
  cat >"$confd/10-test.conf" <<CONF
context.properties = {
  default.clock.rate          = $rate
  default.clock.allowed-rates = [ $rate ]
  default.clock.quantum       = 1024
  default.clock.min-quantum   = 1024
  default.clock.max-quantum   = 1024
}
context.objects = [
  { factory = adapter
    args = {
      factory.name     = support.null-audio-sink
      node.name        = null-sink
      media.class      = Audio/Sink
      audio.position   = [ FL FR ]
      node.driver      = true
      priority.session = 2000
      priority.driver  = 2000
    }
  }
]
CONF
  [ -z "$snippet" ] || printf '%s\n' "$snippet" >"$confd/msenhancer.conf"
  rm -rf "${XDG_RUNTIME_DIR:?}"/* "$HOME/.local/state"
  spawn dbus.log dbus-daemon --session --address="$DBUS_SESSION_BUS_ADDRESS" --nofork --nopidfile
  wait_for "the session bus" test -S "$XDG_RUNTIME_DIR/bus"
  spawn pipewire.log pipewire
  wait_for "pipewire" test -S "$XDG_RUNTIME_DIR/pipewire-0"
  spawn wireplumber.log wireplumber
  wait_for "the null sink" has_port -i null-sink:playback_FR
  if [ -n "$snippet" ]; then
    wait_for "the enhancer linked to the null sink" linked 'effect_output.msenhancer:output_FR'
  fi
}

stack_down() { stop_all; }

# Plays IN into TARGET (a node name, or link:NODE for pw-link to NODE's
# in_l and in_r) and records the null sink's monitor into OUT at RATE.
# LIVE runs in this shell SECONDS after the play starts.
capture() {  # IN OUT TARGET RATE [SECONDS LIVE...]
  local in=$1 out=$2 target=$3 rate=$4 recorder player
  spawn pw-record.log pw-record --target null-sink -P stream.capture.sink=true --format f32 \
    --rate "$rate" --channels 2 "$out"
  recorder=$spawned
  wait_for "pw-record linked" linked 'pw-record:input_FR'
  if [ "${target#link:}" != "$target" ]; then
    spawn pw-play.log timeout 60 pw-play -P '{ node.autoconnect = false }' "$in"
  else
    spawn pw-play.log timeout 60 pw-play --target "$target" "$in"
  fi
  player=$spawned
  if [ "${target#link:}" != "$target" ]; then
    wait_for "pw-play's ports" has_port -o pw-play:output_FR
    pw-link pw-play:output_FL "${target#link:}:in_l" && pw-link pw-play:output_FR "${target#link:}:in_r" ||
      fail "pw-link pw-play to ${target#link:}"
  fi
  if [ $# -gt 4 ]; then
    sleep "$5"
    "${@:6}" >/dev/null || fail "${*:6}"
  fi
  wait "$player" || fail "pw-play $in"
  forget "$player"
  sleep 0.3  # the last quanta reach the recorder
  stop "$recorder"
}

# Compares CAPTURE with REFERENCE from their first non-zero frames; sets
# cap0 and ref0 to those, agree to the frames that agree before the first
# difference, overlap to the frames both have.
compare() {  # CAPTURE REFERENCE
  cap0=$("$wav" find "$1" 0 nonzero)
  ref0=$("$wav" find "$2" 0 nonzero)
  [ "$cap0" -ge 0 ] || fail "$1: nothing but silence captured"
  read -r agree overlap < <("$wav" diff "$1" "$cap0" "$2" "$ref0")
}

# --- the recording: four times a stereo sound at 48000 Hz, silence around
in=$work/in.wav
"$wav" join "$in" 8192 8192 "$sounds/message-new-instant.oga" "$sounds/message-new-instant.oga" \
  "$sounds/message-new-instant.oga" "$sounds/message-new-instant.oga"
total=$("$wav" frames "$in")
signal_end=$((total - 8192))  # the last frame of the recording, plus one
"$enhance" "$in" "$work/ref.wav" --format float -q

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
compare "$work/cap.wav" "$work/ref.wav"
[ "$((ref0 + agree))" -lt "$signal_end" ] || fail "change: the live change left no trace"
fall=$((cap0 + agree))
bottom=$("$wav" find "$work/cap.wav" "$fall" silent)
[ "$bottom" = $((fall + 239)) ] ||
  fail "change: the fade from frame $fall reaches silence at $bottom, not 5 ms later"
while next=$("$wav" find "$work/cap.wav" $((bottom + 1)) silent) && [ "$next" -ge 0 ] &&
      [ "$next" -lt $((fall + 4096)) ]; do
  bottom=$next
done
from=$((bottom + 1 - cap0 + ref0))  # the first frame of the new settings, in the input
"$wav" cut "$in" "$work/tail.wav" "$from"
"$wav" scale "$work/tail.wav" "$work/tail-6.wav" -6
"$enhance" "$work/tail-6.wav" "$work/ref-tail.wav" --preset 3 --strength 72 --format float -q
read -r agree overlap < <("$wav" diff "$work/cap.wav" $((bottom + 1 + 240)) "$work/ref-tail.wav" 240)
[ "$agree" = "$overlap" ] && [ "$((from + 240 + overlap))" -ge "$signal_end" ] ||
  fail "change: $agree frames after the fade agree with enhance --preset 3 --strength 72 on the input from frame $from at -6 dB"
read -r step_before peak < <("$wav" step "$work/cap.wav" $((fall - 4800)) "$fall")
read -r step_dip _ < <("$wav" step "$work/cap.wav" $((fall - 1)) $((bottom + 241)))
read -r step_after peak_after < <("$wav" step "$work/ref-tail.wav" 0 4800)
bound=$(awk -v a="$step_before" -v b="$step_after" -v p="$peak" -v q="$peak_after" \
  'BEGIN { s = a > b ? a : b; m = p > q ? p : q; printf "%.9g", s + m / 240 }')
awk -v d="$step_dip" -v b="$bound" 'BEGIN { exit !(d <= b) }' ||
  fail "change: a step of $step_dip across the fade, above $bound"
echo "change: fade from frame $fall, silent at $bottom, then enhance's render of the rest;" \
  "largest step $step_dip across the fade, $step_before in the 0.1 s before it"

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
