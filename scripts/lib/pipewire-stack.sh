# The private audio stack of the PipeWire tests, sourced by them from the
# top of the source tree after `set -euo pipefail`: a session bus, pipewire
# and wireplumber in a temporary XDG_RUNTIME_DIR and HOME, a null sink
# driving the graph at quanta of 1024 frames, the bundle in LV2_PATH (the
# only place searched), and a recording to play ($in, enhance's render of it in $ref).
# The caller lists the programs it needs beyond the stack's in stack_tools.
# Outside CI it skips when the packages are missing; in CI (CI set) it
# fails. Every process started through spawn is stopped by its id, on
# failure too; the caller's cleanup_hook, if set, runs first.
root=$PWD
jobs=$(nproc)
sounds=/usr/share/sounds/freedesktop/stereo
source scripts/lib/require-tools.sh
require_tools dbus-daemon pipewire wireplumber pw-link pw-play pw-record timeout "${stack_tools[@]}" \
              "$sounds/message-new-instant.oga"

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
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME PIPEWIRE_REMOTE \
      PIPEWIRE_RUNTIME_DIR PIPEWIRE_CONFIG_DIR PIPEWIRE_CONFIG_NAME PIPEWIRE_DEBUG
confd=$HOME/.config/pipewire/pipewire.conf.d
# The plugin only from LV2_PATH, a folder no LV2 host searches by itself,
# whatever is installed in /usr/lib/lv2 or ~/.lv2: the daemon, `enhance
# live` and the filter it starts all find it there or nowhere.
export LV2_PATH=$work/lv2
mkdir -p "$confd" "$LV2_PATH"
cp -r "$build/lv2/msenhancer.lv2" "$LV2_PATH/"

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
  [ -z "${cleanup_hook:-}" ] || "$cleanup_hook"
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
stack_up() {  # RATE [SNIPPET]: a fresh stack, the graph at RATE, SNIPPET in conf.d
  stack_conf "$@"
  rm -rf "${XDG_RUNTIME_DIR:?}"/* "$HOME/.local/state"
  spawn dbus.log dbus-daemon --session --address="$DBUS_SESSION_BUS_ADDRESS" --nofork --nopidfile
  wait_for "the session bus" test -S "$XDG_RUNTIME_DIR/bus"
  daemons_up
  if [ -n "${2:-}" ]; then
    wait_for "the enhancer linked to the null sink" linked 'effect_output.msenhancer:output_FR'
  fi
}
stack_conf() {  # RATE [SNIPPET]: the daemon's configuration: the null sink, the graph at RATE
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
}

daemons_up() {  # pipewire and wireplumber, their ids in $pipewire and $wireplumber
  spawn pipewire.log pipewire
  pipewire=$spawned
  wait_for "pipewire" test -S "$XDG_RUNTIME_DIR/pipewire-0"
  spawn wireplumber.log wireplumber
  wireplumber=$spawned
  wait_for "the null sink" has_port -i null-sink:playback_FR
}
# A restart of the daemons, as a crash or an upgrade brings: their state
# (WirePlumber's chosen output) kept; clients cut off.
daemons_restart() {
  stop "$wireplumber" "$pipewire"
  daemons_up
}

stack_down() { stop_all; }

# Plays IN into TARGET (a node name, link:NODE for pw-link to NODE's in_l
# and in_r, or "" for the default output) and records the monitor of the null
# sink $capture_sink (null-sink when unset) into OUT at RATE.
# LIVE runs in this shell SECONDS after the play starts.
capture() {  # IN OUT TARGET RATE [SECONDS LIVE...]
  local in=$1 out=$2 target=$3 rate=$4 recorder player
  spawn pw-record.log pw-record --target "${capture_sink:-null-sink}" -P stream.capture.sink=true --format f32 \
    --rate "$rate" --channels 2 "$out"
  recorder=$spawned
  wait_for "pw-record linked" linked 'pw-record:input_FR'
  if [ "${target#link:}" != "$target" ]; then
    spawn pw-play.log timeout 60 pw-play -P '{ node.autoconnect = false }' "$in"
  else
    spawn pw-play.log timeout 60 pw-play ${target:+--target "$target"} "$in"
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
ref=$work/ref.wav
"$enhance" "$in" "$ref" --gain 0 --format float -q

# After a live change of ports while $in played: CAP is REF (the render
# with the ports before) up to a fade that reaches silence 5 ms later (one
# fade for each quantum the values arrive in); from the end of the last
# fade's rise it is enhance's render, with ARGS, of the input from its
# silent frame on at GAIN dB, and no step across the fade is larger than
# the signal's own around it. LABEL names the case.
check_change() {  # LABEL CAP REF GAIN ARGS...
  local label=$1 cap=$2 ref=$3 gain=$4 fall bottom next from step_before peak step_dip step_after \
    peak_after bound
  shift 4
  compare "$cap" "$ref"
  [ "$((ref0 + agree))" -lt "$signal_end" ] || fail "$label: the live change left no trace"
  fall=$((cap0 + agree))
  bottom=$("$wav" find "$cap" "$fall" silent)
  [ "$bottom" = $((fall + 239)) ] ||
    fail "$label: the fade from frame $fall reaches silence at $bottom, not 5 ms later"
  while next=$("$wav" find "$cap" $((bottom + 1)) silent) && [ "$next" -ge 0 ] &&
        [ "$next" -lt $((fall + 4096)) ]; do
    bottom=$next
  done
  from=$((bottom + 1 - cap0 + ref0))  # the first frame of the new settings, in the input
  "$wav" cut "$in" "$work/tail.wav" "$from"
  "$wav" scale "$work/tail.wav" "$work/tail-gain.wav" "$gain"
  "$enhance" "$work/tail-gain.wav" "$work/ref-tail.wav" "$@" --gain 0 --format float -q
  read -r agree overlap < <("$wav" diff "$cap" $((bottom + 1 + 240)) "$work/ref-tail.wav" 240)
  [ "$agree" = "$overlap" ] && [ "$((from + 240 + overlap))" -ge "$signal_end" ] ||
    fail "$label: $agree frames after the fade agree with enhance $* on the input from frame $from at $gain dB"
  read -r step_before peak < <("$wav" step "$cap" $((fall - 4800)) "$fall")
  read -r step_dip _ < <("$wav" step "$cap" $((fall - 1)) $((bottom + 241)))
  read -r step_after peak_after < <("$wav" step "$work/ref-tail.wav" 0 4800)
  bound=$(awk -v a="$step_before" -v b="$step_after" -v p="$peak" -v q="$peak_after" \
    'BEGIN { s = a > b ? a : b; m = p > q ? p : q; printf "%.9g", s + m / 240 }')
  awk -v d="$step_dip" -v b="$bound" 'BEGIN { exit !(d <= b) }' ||
    fail "$label: a step of $step_dip across the fade, above $bound"
  echo "$label: fade from frame $fall, silent at $bottom, then enhance's render of the rest;" \
    "largest step $step_dip across the fade, $step_before in the 0.1 s before it"
}
