#!/usr/bin/env bash
# `enhance live` on the private audio stack of scripts/lib/pipewire-stack.sh,
# the output chosen by hand (default.configured.audio.sink = null-sink):
#   on       the effect's sink becomes the default output, and a program
#            playing already moves to it; a recording played to the default
#            output reaches the null sink as enhance renders it, bit for
#            bit; on again starts no second filter
#   set      --preset 3 --strength 80 while it plays: after the fade the
#            capture is enhance --preset 3 --strength 80's render; the
#            settings file is then the README's example
#   status   the ports as the filter reports them (not as the file says),
#            the sink as the default, the rate while a stream plays
#   refused  a settings file broken by hand: set names its line and changes
#            neither the file, the filter's configuration nor its ports
#   off      null-sink is the default again, a program playing moves back
#            to it, no filter process is left; with no output chosen
#            before, none is chosen after and WirePlumber picks null-sink
#   restart  PipeWire stopped: status says so; started again: the filter
#            is back as the default output, with no command; the filter
#            SIGKILLed: back, and what it plays is enhance's render; the
#            background process SIGKILLed: status and set say the filter
#            is not running and on starts it; off with a PipeWire restart
#            at once: the effect stays off and the output chosen before it
#            stays chosen
#   rate-pin on --rate-pin in a 96000 Hz graph: the filter runs at 48000 Hz
#   errors   the plugin not in LV2_PATH (also where it is installed in
#            /usr/lib/lv2), its bundle without its binary, the run
#            directory open to others,
#            no WirePlumber, no PipeWire: each says what to do and starts
#            nothing; links placed in the run directory are not followed
# Here the filter runs as a background process: the stack has no systemd
# user session (systemctl --user cannot connect); scripts/test-live-systemd.sh
# runs the user unit.
set -euo pipefail
cd "$(dirname "$0")/.."
stack_tools=(pw-metadata pgrep)
source scripts/lib/live-stack.sh

stack_up 48000
pw-metadata -n default 0 default.configured.audio.sink '{ "name": "null-sink" }' Spa:String:JSON >/dev/null
wait_for "null-sink chosen" is_default null-sink

# --- the plugin missing: nothing starts
mv "$LV2_PATH/msenhancer.lv2" "$work/bundle"
refused no-plugin "not where PipeWire looks (LV2_PATH: $LV2_PATH)" on
mv "$work/bundle" "$LV2_PATH/msenhancer.lv2"
[ "$(filters)" = 0 ] && is_default null-sink || fail "no-plugin: a filter started, or the default changed"
# A bundle whose binary is gone: refused at once, not when a stream plays.
mv "$LV2_PATH/msenhancer.lv2/msenhancer.so" "$work/plugin.so"
refused no-binary "has no plugin binary ($LV2_PATH/msenhancer.lv2/msenhancer.so)" on
mv "$work/plugin.so" "$LV2_PATH/msenhancer.lv2/msenhancer.so"
[ "$(filters)" = 0 ] && is_default null-sink || fail "no-binary: a filter started, or the default changed"

# --- on, and on again; a program already playing moves to the effect
plays_into() {  # NODE: pw-play's output linked to NODE's input
  pw-link -l 2>/dev/null | grep -A1 -x "$1:playback_FL" | grep -q 'pw-play:output_FL'
}
# Links placed at the run directory's files lead nowhere: the user's file
# stays as it was and no file appears where a dangling one points.
run_dir=$XDG_RUNTIME_DIR/msenhancer
mkdir -p -m 700 "$run_dir"
echo "the user's own file" >"$work/victim"
ln -s "$work/victim" "$run_dir/live.pid"
ln -s "$work/victim" "$run_dir/live.log"
ln -s "$work/nowhere" "$run_dir/live.lock"
spawn pw-play.log timeout 60 pw-play "$in"
player=$spawned
wait_for "pw-play playing to null-sink" plays_into null-sink
live on on
[ "$(cat "$work/victim")" = "the user's own file" ] && ! [ -e "$work/nowhere" ] &&
  ! [ -L "$run_dir/live.pid" ] && ! [ -L "$run_dir/live.log" ] || fail "on: a link in $run_dir was followed"
wait_for "pw-play moved to the effect" plays_into effect_input.msenhancer_live
wait "$player" || fail "pw-play $in"
forget "$player"
is_default effect_input.msenhancer_live || fail "on: the default output is $(default_sink default.audio.sink)"
[ "$(default_sink default.configured.audio.sink)" = effect_input.msenhancer_live ] ||
  fail "on: the chosen output is $(default_sink default.configured.audio.sink)"
pid=$(cat "$(pid_file)")
live on-again on
grep -q "already on" <<<"$said" && [ "$(filters)" = 1 ] && [ "$(cat "$(pid_file)")" = "$pid" ] ||
  fail "on-again: $(filters) filter processes"

# --- what a program playing to the default output sounds like
capture "$in" "$work/cap.wav" "" 48000
compare "$work/cap.wav" "$ref"
[ "$agree" = "$overlap" ] && [ "$((ref0 + overlap))" -ge "$signal_end" ] ||
  fail "on: frame $agree of the capture differs from enhance's render"
echo "on: $overlap frames played to the default output, as enhance renders them"

# --- set while it plays
live_set() { live set set --preset 3 --strength 80 >"$work/set.txt"; }
capture "$in" "$work/cap.wav" "" 48000 1.5 live_set
cat "$work/set.txt"
check_change set "$work/cap.wav" "$ref" 0 --preset 3 --strength 80
# The README shows the file as it is now.
awk '/^    # enhance live: the settings/ { on = 1 } on && /^$/ { exit } on { print substr($0, 5) }' \
  "$root/README.md" | cmp -s - "$settings" || fail "set: $settings is not the README's example"

# --- status: the filter's ports, not the file's; the rate while a stream plays
sed -i 's/^preset .*/preset = 1/' "$settings"
spawn pw-play.log timeout 60 pw-play "$in"
player=$spawned
sleep 0.5
live status status
wait "$player" || fail "pw-play $in"
forget "$player"
ports_in_force() {  # STEP WANT...: the ports status reported, in $said, include each WANT
  local ports want
  ports=$(grep '^  ports in force: ' <<<"$said") || fail "$1: no ports in force"
  for want in "${@:2}"; do
    grep -qE -- "[:,] $want(,|\$)" <<<"$ports" || fail "$1: no '$want' in$ports"
  done
}
ports_in_force status "enabled 1" "preset 3" "strength 80" "input_gain 0"
for want in "on, process $pid" "effect_input.msenhancer_live (\"Stereo enhancer (live)\"), the default output" \
            "rate: 48000 Hz" "(enabled, preset 1, strength 80, input gain 0 dB)"; do
  grep -qF -- "$want" <<<"$said" || fail "status: no '$want'"
done

# --- a settings file broken by hand
cp "$settings" "$work/settings-good"
printf 'preset = 3\nstrength = loud\n' >"$settings"
cp "$settings" "$work/settings-before"
cp "$filter_conf" "$work/filter-before"
refused refused "live.conf:2: 'strength' is a whole number from 0 to 100, not 'loud'" set --preset 1
cmp -s "$settings" "$work/settings-before" && cmp -s "$filter_conf" "$work/filter-before" ||
  fail "refused: a file changed"
said=$("$enhance" live status)
ports_in_force refused "preset 3" "strength 80"
mv "$work/settings-good" "$settings"

# --- off, while a program plays: it moves back
spawn pw-play.log timeout 60 pw-play "$in"
player=$spawned
wait_for "pw-play playing to the effect" plays_into effect_input.msenhancer_live
live off off
running "$player" && plays_into null-sink || fail "off: pw-play stopped, or plays into no null-sink"
wait "$player" || fail "pw-play $in"
forget "$player"
is_default null-sink && [ "$(default_sink default.configured.audio.sink)" = null-sink ] ||
  fail "off: the default output is $(default_sink default.audio.sink)"
[ "$(filters)" = 0 ] && ! running "$pid" && ! [ -e "$(pid_file)" ] && ! [ -e "$filter_conf" ] ||
  fail "off: the filter (process $pid) or its files are left"
! pw-link -i | grep -q msenhancer_live || fail "off: the effect's sink is left"
live off-again off
grep -q "already off" <<<"$said" || fail "off-again: $said"

# --- with no output chosen, off leaves the choice to WirePlumber again
pw-metadata -n default -d 0 default.configured.audio.sink >/dev/null
wait_for "no output chosen" test -z "$(default_sink default.configured.audio.sink)"
live on-unchosen on
live off-unchosen off
[ -z "$(default_sink default.configured.audio.sink)" ] && is_default null-sink && [ "$(filters)" = 0 ] ||
  fail "off-unchosen: chosen '$(default_sink default.configured.audio.sink)', default $(default_sink default.audio.sink)"

# --- PipeWire restarts: the filter ends with its connection and is back
# with the daemon, the default output again; likewise after a SIGKILL
filter_pid() { pgrep -f -x "\S*enhance live filter $filter_conf"; }
no_filter() { [ "$(filters)" = 0 ]; }
new_filter() { filter_pid | grep -qvx "$old"; }
pw-metadata -n default 0 default.configured.audio.sink '{ "name": "null-sink" }' Spa:String:JSON >/dev/null
wait_for "null-sink chosen" is_default null-sink
live restart on
supervisor=$(cat "$(pid_file)")
stop "$wireplumber" "$pipewire"
wait_for "the filter ended with its connection" no_filter
refused restart-down "on, but not working: PipeWire is not running; the filter starts again once it is back" status
sleep 1  # the filter tried again meanwhile, and could not start
grep -q "the filter ended (status 2); starting it again in " "$XDG_RUNTIME_DIR/msenhancer/live.log" ||
  fail "restart-down: the log says: $(cat "$XDG_RUNTIME_DIR/msenhancer/live.log")"
daemons_up
wait_for "the effect back as the default output" is_default effect_input.msenhancer_live
[ "$(filters)" = 1 ] && [ "$(cat "$(pid_file)")" = "$supervisor" ] || fail "restart: $(filters) filters"
live restart status
old=$(filter_pid)
kill -KILL "$old"
wait_for "a new filter" new_filter
wait_for "the effect back as the default output" is_default effect_input.msenhancer_live
grep -q "the filter ended (killed by signal 9); starting it again in " "$(dirname "$(pid_file)")/live.log" ||
  fail "kill: the log says: $(cat "$(dirname "$(pid_file)")/live.log")"
capture "$in" "$work/cap.wav" "" 48000
"$enhance" "$in" "$work/ref-1.wav" --preset 1 --strength 80 --gain 0 --format float -q  # live.conf's
compare "$work/cap.wav" "$work/ref-1.wav"
[ "$agree" = "$overlap" ] && [ "$((ref0 + overlap))" -ge "$signal_end" ] ||
  fail "kill: frame $agree of the capture differs from enhance's render"
echo "kill: the filter back, $overlap frames as enhance renders them"

# --- the filter gone while its background process hangs: status and on
# judge by the sink, and on starts it afresh
kill -STOP "$supervisor"
kill -KILL "$(filter_pid)"
wait_for "the filter gone" no_filter
refused cut-off "on, but not working: its sink effect_input.msenhancer_live is missing while process $supervisor (" status
live cut-off on
grep -q "runs, but the effect's sink effect_input.msenhancer_live is missing (its log says: .*): starting it again" <<<"$said" &&
  [ "$(filters)" = 1 ] && is_default effect_input.msenhancer_live || fail "cut-off: not on afresh"
supervisor=$(cat "$(pid_file)")

# --- the background process killed: on is judged by the sink
kill -KILL "$supervisor"
wait_for "the filter ended with its supervisor" no_filter
refused gone "on, but not working: the filter is not running (its log says: " status
refused gone "saved in .*, but the effect is not working: the filter is not running" set --strength 80
live gone on
grep -q "on: .* is the default output" <<<"$said" && [ "$(filters)" = 1 ] || fail "gone: not on again"

# --- off, then at once a PipeWire restart: the effect stays off, the
# output chosen before stays chosen
live off-restart off
daemons_restart
sleep 1  # WirePlumber chooses the default output
[ "$(filters)" = 0 ] && ! pw-link -i | grep -q msenhancer_live && is_default null-sink &&
  [ "$(default_sink default.configured.audio.sink)" = null-sink ] ||
  fail "off-restart: the chosen output is '$(default_sink default.configured.audio.sink)', $(filters) filters"
echo "off-restart: off after a restart at once"

# --- --rate-pin in a 96000 Hz graph: the filter runs at 48000 Hz
stack_down
stack_up 96000
live rate-pin on --rate-pin
grep -qx 'rate_pin   = true    # .*' "$settings" || fail "rate-pin: not saved in $settings"
spawn pw-play.log timeout 60 pw-play "$in"
player=$spawned
wait_for "pw-play playing to the effect" plays_into effect_input.msenhancer_live
live rate-pin status
grep -qx '  rate: 48000 Hz' <<<"$said" || fail "rate-pin: the filter does not run at 48000 Hz"
wait "$player" || fail "pw-play $in"
forget "$player"
live rate-pin off

# --- a run directory open to others: refused before anything is done
chmod 755 "$XDG_RUNTIME_DIR/msenhancer"
refused run-dir "msenhancer: is open to other users (mode 755)" on
chmod 700 "$XDG_RUNTIME_DIR/msenhancer"

# --- no session manager, then no PipeWire at all
stop "$wireplumber"
refused no-wireplumber "WirePlumber is not running" on
[ "$(filters)" = 0 ] || fail "no-wireplumber: a filter started"
stack_down
refused no-pipewire "no PipeWire server" on
[ "$(filters)" = 0 ] || fail "no-pipewire: a filter started"

echo "live: all passed in $((SECONDS - started)) s"
