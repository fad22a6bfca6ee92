# Sourced: scenario_digests OUTPUT INDEX prints "sha256 name" per scenario of
# a render_scenarios output file and the index it printed beside it.
scenario_digests() {
  local index offset length name
  while read -r index offset length name; do
    [[ $index =~ ^[0-9]+$ ]] || continue
    printf '%s %s\n' "$(tail -c +$((offset + 1)) "$1" | head -c "$length" | sha256sum | cut -d' ' -f1)" "$name"
  done <"$2"
}
