#!/usr/bin/env bash
# The bundle seen by hosts that no one here wrote: Debian's lilv tools.
#   lv2ls       finds the plugin under LV2_PATH
#   lv2info     shows every port with its type, range, default and
#               properties, and the five presets
#   lv2apply    renders float WAVs bit for bit as the reference host does
#               with the same settings (lv2apply runs one frame per call):
#               every preset with every kind of strength, the input gain,
#               the controls given in either order
# Usage: lilv_tools_test.sh LV2_DIR WAV_TOOL REFERENCE [PRELOAD]
#   REFERENCE  the command-line host, or "wav_tool" for WAV_TOOL's own render
#   PRELOAD    a sanitizer runtime that must come first in lv2apply
set -euo pipefail
lv2_dir=$1 wav_tool=$2 reference=$3 preload=${4:-}
uri=urn:msenhancer:lv2
export LV2_PATH=$lv2_dir
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# --- lv2ls
lv2ls | grep -qx "$uri" || fail "lv2ls does not list $uri"

# --- lv2info: one line per port in index order, properties in a fixed order.
lv2info "$uri" >"$work/info" || fail "lv2info $uri"
awk '
  function flush() {
    if (sym == "") return
    line = sym " " kind " " dir
    if (kind == "control") line = line " " min " " max " " def
    for (i = 1; i <= 4; i++) if (has[names[i]]) line = line " " names[i]
    print line
  }
  BEGIN { split("enabled toggled enumeration integer", names, " ") }
  /^\tPort [0-9]+:/ { flush(); sym = kind = dir = ""; delete has; next }
  /#AudioPort$/ { kind = "audio" }
  /#ControlPort$/ { kind = "control" }
  /#InputPort$/ { dir = "in" }
  /#OutputPort$/ { dir = "out" }
  /^\t\tSymbol:/ { sym = $2 }
  /^\t\tMinimum:/ { min = $2 + 0 }
  /^\t\tMaximum:/ { max = $2 + 0 }
  /^\t\tDefault:/ { def = $2 + 0 }
  /^\t\tDesignation:.*#enabled$/ { has["enabled"] = 1 }
  /#toggled$/ { has["toggled"] = 1 }
  /#enumeration$/ { has["enumeration"] = 1 }
  /#integer$/ { has["integer"] = 1 }
  /^\t\t\t[0-9]+ = "/ { points++ }
  END { flush(); print "scale points", points + 0 }
' "$work/info" >"$work/ports"
cat >"$work/expected" <<'PORTS'
in_l audio in
in_r audio in
out_l audio out
out_r audio out
enabled control in 0 1 1 enabled enumeration integer
preset control in 0 4 2 enumeration integer
strength control in 0 100 0 integer
fade_time control in 0 5000 200 integer
applied_strength control out 1 100 72 integer
input_gain control in -30 6 0
scale points 7
PORTS
diff "$work/expected" "$work/ports" >&2 || fail "lv2info shows other ports (< expected, > shown)"
# The presets' labels, one a line after "Presets:", in no set order.
awk '/^\tPresets:/ { on = 1; next } on && /^\t +[^ ]/ { sub(/^\t +/, ""); print; next } { on = 0 }' \
  "$work/info" | sort >"$work/presets"
printf '%s\n' "0: Wide" "1: Medium" "2: Default" "3: Medium, two paths" "4: Soft, two paths" |
  diff - "$work/presets" >&2 || fail "lv2info lists other presets (< expected, > listed)"

# --- lv2apply against the reference host.
# enhance takes the input gain as --gain (--gain 0 without one: the effect
# untrimmed, as the plugin renders it); without enhance, WAV_TOOL scales
# the input the same way.
render_reference() {  # IN OUT [OPTIONS]
  local in=$1 out=$2 args=() db="" gain=(--gain 0)
  shift 2
  while [ $# -gt 0 ]; do
    [ "$1" = --gain ] && gain=()
    if [ "$1" = --gain ] && [ "$reference" = wav_tool ]; then db=$2; shift 2; else args+=("$1"); shift; fi
  done
  if [ -n "$db" ]; then
    "$wav_tool" scale "$in" "$out.in.wav" "$db"
    in=$out.in.wav
  fi
  if [ "$reference" = wav_tool ]; then
    "$wav_tool" render "$in" "$out" "${args[@]}"
  else
    "$reference" "$in" "$out" "${args[@]}" "${gain[@]}" --format float --layout planar --block 1 -q
  fi
}
apply() {  # IN OUT [CONTROLS]
  local in=$1 out=$2
  shift 2
  LD_PRELOAD=$preload ASAN_OPTIONS=detect_leaks=0 lv2apply -i "$in" -o "$out" "$@" "$uri" >/dev/null ||
    fail "lv2apply $* on $in"
}

# CONTROLS|OPTIONS|1 when the render must equal the defaults'. Strength 0 is
# the preset's own; 1 to 100 holds under whatever preset is chosen.
cases=("||1")
for preset in 0 1 2 3 4; do
  for strength in 0 1 72 100; do
    options="--preset $preset"
    [ "$strength" = 0 ] || options+=" --strength $strength"
    same=0
    [ "$preset$strength" = 20 ] && same=1
    cases+=("-c preset $preset -c strength $strength|$options|$same")
  done
done
cases+=(
  "-c strength 72 -c preset 3|--preset 3 --strength 72|0"
  "-c input_gain 0|--gain 0|1"
  "-c input_gain -6 -c preset 1|--preset 1 --gain -6|0"
  "-c input_gain 6|--gain 6|0"
  "-c strength 100 -c input_gain -30|--strength 100 --gain -30|0"
  "-c input_gain -7.5 -c preset 4 -c strength 30|--preset 4 --strength 30 --gain -7.5|0"
  "-c strength 100 -c fade_time 50|--strength 100 --fade-ms 50|0"
  "-c enabled 0 -c preset 1|--bypass --preset 1|0"
)
for rate in 48000 44100; do
  in=$work/in-$rate.wav
  "$wav_tool" gen "$in" "$rate" 20000
  for i in "${!cases[@]}"; do
    IFS='|' read -r controls options same <<<"${cases[$i]}"
    # shellcheck disable=SC2086  # word splitting wanted
    apply "$in" "$work/plugin-$i.wav" $controls
    # shellcheck disable=SC2086
    render_reference "$in" "$work/reference-$i.wav" $options
    "$wav_tool" same "$work/plugin-$i.wav" "$work/reference-$i.wav" ||
      fail "at $rate Hz, lv2apply $controls differs from the reference host's $options"
    if [ "$i" != 0 ] && [ "$same" = 0 ] &&
       "$wav_tool" same "$work/reference-$i.wav" "$work/reference-0.wav" 2>/dev/null; then
      fail "at $rate Hz, the reference host's $options renders as the defaults do"
    fi
  done
  # Disabled from the start: the input passes untouched.
  "$wav_tool" same "$in" "$work/plugin-$((${#cases[@]} - 1)).wav" ||
    fail "at $rate Hz, disabled is not the input"
done
echo "lilv tools: bundle, ports and renders as expected"
