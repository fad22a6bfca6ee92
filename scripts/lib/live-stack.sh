# What the tests of `enhance live` share, on the private audio stack of
# scripts/lib/pipewire-stack.sh (sourced from here, after the caller's
# stack_tools): the files of live, the default output in WirePlumber's
# metadata, and `enhance live` run as a step that must succeed or fail.
stack_tools+=(pw-metadata pgrep)
source scripts/lib/pipewire-stack.sh

settings=$HOME/.config/msenhancer/live.conf
filter_conf=$HOME/.config/msenhancer/live-filter.conf
pid_file() { echo "$XDG_RUNTIME_DIR/msenhancer/live.pid"; }
# The filter processes of this HOME, whoever started them.
filters() { pgrep -c -f -x "\S*enhance live filter $filter_conf" || true; }
stop_filter() {  # the filter enhance live started, if a failure left it
  local pid
  pid=$(cat "$(pid_file)" 2>/dev/null) || return 0
  ! grep -qzx -- "$filter_conf" "/proc/$pid/cmdline" 2>/dev/null || kill "$pid"
}
cleanup_hook=stop_filter

default_sink() {  # KEY: the node name in the default metadata's KEY
  pw-metadata -n default 2>/dev/null |
    sed -n "s/.*key:'$1' value:'{ *\"name\": *\"\([^\"]*\)\".*/\1/p"
}
is_default() { [ "$(default_sink default.audio.sink)" = "$1" ]; }
choose() {  # NODE: the output chosen by hand, as a desktop's settings choose it
  pw-metadata -n default 0 default.configured.audio.sink "{ \"name\": \"$1\" }" Spa:String:JSON >/dev/null
}
# Runs `enhance live ARGS...` (as the user in $as_user, if set) as step
# STEP; its output in $said, shown.
as_user=()
live() {  # STEP ARGS...
  local step=$1
  shift
  said=$("${as_user[@]}" "$enhance" live "$@" 2>&1) || fail "$step: enhance live $* failed: $said"
  printf '%s\n' "$said" | sed "s/^/$step: /"
}
# The same, for a step that must fail: its output in $said.
refused() {  # STEP PATTERN ARGS...
  local step=$1 pattern=$2
  shift 2
  ! said=$("${as_user[@]}" "$enhance" live "$@" 2>&1) || fail "$step: enhance live $* succeeded: $said"
  grep -q -- "$pattern" <<<"$said" || fail "$step: enhance live $* said: $said"
  echo "$step: $said"
}
