#!/usr/bin/env bash
# `enhance live` through its user unit, under a systemd user manager of the
# test's own: a private mount namespace with a tmpfs on /run/systemd (the
# directories systemd and WirePlumber's logind monitor look for), a cgroup
# handed to the test user (nobody, its HOME and XDG_RUNTIME_DIR temporary),
# and `systemd --user` as that user, which starts pipewire, wireplumber and
# the session bus from their own units, with the private stack's null sink:
#   on        runs msenhancer-live.service (the package's unit, run from
#             the build); the effect is the default output and what a
#             program plays to it is enhance's render, bit for bit
#   restart   `systemctl --user restart pipewire`: the unit with it, the
#             effect the default output again
#   kill      SIGKILL of the unit's process: the unit starts it again
#   log-in    the whole user manager ended and started again (a log-out
#             and log-in): the effect is back, as enhance renders it
#   off       the unit stopped; a PipeWire restart at once brings back
#             neither the unit nor the effect as the chosen output
# It needs root (to mount and to hand over the cgroup); where the machine
# cannot make the namespace or mount there, it says so and skips.
set -euo pipefail
cd "$(dirname "$0")/.."
user=nobody
skip() { echo "skipped: $*"; exit 0; }
if [ -z "${LIVE_SYSTEMD_NAMESPACE:-}" ]; then
  source scripts/lib/require-tools.sh
  require_tools unshare runuser systemctl /usr/lib/systemd/systemd /usr/lib/systemd/user/pipewire.service \
                /usr/lib/systemd/user/wireplumber.service /usr/lib/systemd/user/dbus.socket
  [ "$(id -u)" = 0 ] || skip "a systemd user manager of the test's own needs root to mount in a namespace"
  unshare --mount --propagation private true 2>/dev/null ||
    skip "this machine cannot make a private mount namespace (unshare --mount)"
  LIVE_SYSTEMD_NAMESPACE=1 exec unshare --mount --propagation private "$BASH" "$0" "$@"
fi
mount -t tmpfs -o mode=755 tmpfs /run/systemd 2>/dev/null || skip "cannot mount a tmpfs on /run/systemd here"
mkdir /run/systemd/system /run/systemd/seats /run/systemd/users /run/systemd/sessions /run/systemd/machines
stack_tools=()
source scripts/lib/live-stack.sh

# The user runs the tool from a prefix of the test's own: the build may lie
# where another user cannot reach it (a checkout in a private folder).
cmake --install "$build" --prefix "$work/prefix" >/dev/null
enhance=$work/prefix/bin/enhance

# The user's files, and a cgroup of its own in each hierarchy that systemd
# uses (the unified one, or the named and the unified ones of a hybrid).
chmod 755 "$work"
chown -R "$user" "$HOME" "$XDG_RUNTIME_DIR" "$LV2_PATH"
cgroups=()
for hierarchy in /sys/fs/cgroup /sys/fs/cgroup/systemd /sys/fs/cgroup/unified; do
  [ -e "$hierarchy/cgroup.procs" ] || continue
  cgroup=$hierarchy/msenhancer-test.$$
  mkdir "$cgroup" 2>/dev/null || skip "cannot make a cgroup in $hierarchy"
  chown -R "$user" "$cgroup"
  cgroups+=("$cgroup")
  [ "$hierarchy" != /sys/fs/cgroup ] || break  # unified only
done
[ ${#cgroups[@]} -gt 0 ] || skip "no cgroup hierarchy to hand to the test user"

as_user=(runuser -u "$user" -- env HOME="$HOME" XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" PATH="$PATH"
         DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" LV2_PATH="$LV2_PATH")
user_systemctl() { "${as_user[@]}" systemctl --user "$@"; }
unit=msenhancer-live.service
manager_running() { user_systemctl is-system-running --quiet --wait 2>/dev/null; }
manager_up() {  # the user manager, its id in $manager
  local cgroup
  (
    for cgroup in "${cgroups[@]}"; do echo "$BASHPID" >"$cgroup/cgroup.procs"; done
    exec "${as_user[@]}" /usr/lib/systemd/systemd --user
  ) >>"$work/log/systemd.log" 2>&1 &
  manager=$!
  pids+=("$manager")
  wait_for "the user manager" manager_running
  wait_for "the null sink" has_port -i null-sink:playback_FR
}
manager_down() {  # as at log-out: every unit stopped, the manager gone
  user_systemctl exit >/dev/null 2>&1 || true
  stop "$manager"
}
cleanup_manager() {
  local cgroup pid
  [ -z "${manager:-}" ] || manager_down
  for cgroup in "${cgroups[@]}"; do
    for pid in $(cat $(find "$cgroup" -name cgroup.procs) 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
    find "$cgroup" -depth -type d -exec rmdir {} \; 2>/dev/null || true
  done
}
cleanup_hook=cleanup_manager

# The package's unit, run from the build, enabled as the package enables it
# (wanted by pipewire.service).
units=$HOME/.config/systemd/user
mkdir -p "$units/pipewire.service.wants"
sed "s|^ExecStart=/usr/bin/enhance |ExecStart=$enhance |" packaging/debian/msenhancer-live.service >"$units/$unit"
grep -q "^ExecStart=$enhance live filter " "$units/$unit" || fail "the unit's ExecStart is not enhance's"
ln -s "../$unit" "$units/pipewire.service.wants/$unit"
stack_conf 48000
chown -R "$user" "$HOME"

main_pid() { user_systemctl show --property=MainPID --value "$unit"; }
active() { user_systemctl --quiet is-active "$unit"; }
effect_default() { active && is_default effect_input.msenhancer_live; }
played_through() {  # STEP: a recording played to the default output is enhance's render
  capture "$in" "$work/cap.wav" "" 48000
  compare "$work/cap.wav" "$ref"
  [ "$agree" = "$overlap" ] && [ "$((ref0 + overlap))" -ge "$signal_end" ] ||
    fail "$1: frame $agree of the capture differs from enhance's render"
  echo "$1: $overlap frames played to the default output, as enhance renders them"
}

manager_up
pw-metadata -n default 0 default.configured.audio.sink '{ "name": "null-sink" }' Spa:String:JSON >/dev/null
wait_for "null-sink chosen" is_default null-sink

live on on
grep -q "the filter: the user unit $unit, back after log-in" <<<"$said" && effect_default ||
  fail "on: not through the unit"
played_through on

user_systemctl restart pipewire.service
wait_for "the effect back after a PipeWire restart" effect_default
echo "restart: the unit is $(user_systemctl show --property=ActiveState --value "$unit") again, the effect the default output"

old=$(main_pid)
kill -KILL "$old"
new_process() { active && [ "$(main_pid)" != "$old" ] && [ "$(main_pid)" != 0 ]; }
wait_for "the unit's process started again" new_process
wait_for "the effect back after the SIGKILL" effect_default
echo "kill: process $old killed, $(main_pid) in its place"

manager_down
! pgrep -f -x "\S*enhance live filter $filter_conf" >/dev/null || fail "log-in: a filter outlived the user manager"
manager_up
wait_for "the effect back at log-in" effect_default
live log-in status
played_through log-in

live off off
user_systemctl restart pipewire.service
wait_for "wireplumber again" user_systemctl --quiet is-active wireplumber.service
wait_for "null-sink the default output" is_default null-sink
sleep 1  # the time the unit would take to start
! active && ! pw-link -i | grep -q msenhancer_live && [ "$(default_sink default.configured.audio.sink)" = null-sink ] ||
  fail "off: the unit is $(user_systemctl show --property=ActiveState --value "$unit"), the chosen output" \
       "'$(default_sink default.configured.audio.sink)'"
echo "off: off after a PipeWire restart at once"

echo "live-systemd: all passed in $((SECONDS - started)) s"
