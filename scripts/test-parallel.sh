#!/usr/bin/env bash
# The README's GNU parallel command for several hosts, run as written
# against two test hosts of its own, alpha and beta: network namespaces on a
# private bridge (addresses that exist only inside the namespaces this
# script makes), each running sshd with a host key made for the test, and
# the client in a third namespace with a key of its own, which the hosts'
# sshd alone accepts. Each host's sshd sees a directory of its own as root's
# home, so what parallel transfers, renders there and returns really
# crosses over. In a throwaway HOME holding a small Music folder (FLAC and
# WAV, in subfolders, names with spaces): every output must be byte for byte
# what `enhance batch` writes for the same folder, both hosts must have
# rendered some, their homes must be empty again (--cleanup), and the
# inputs must be left as they were. It uses the dev build's enhance
# (build/dev), needs root for the namespaces (through sudo where that asks
# for no password), and is bounded in time; the
# namespaces and the sshd processes go when it ends. Outside CI it skips
# when a tool is missing; in CI it fails.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source scripts/lib/require-tools.sh
require_tools parallel ssh ssh-keygen /usr/sbin/sshd ip rsync perl
if [ "$(id -u)" != 0 ] && command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
  exec sudo -n --preserve-env=CI "$0" "$@"
fi
if [ "$(id -u)" != 0 ]; then
  [ -n "${CI:-}" ] && { echo "FAIL: test-parallel.sh makes network namespaces: run it as root" >&2; exit 1; }
  echo "skipped: test-parallel.sh makes network namespaces: run it as root"
  exit 0
fi

work=$(mktemp -d)
tag=mse$$  # the namespaces' and links' names: short (15 characters at most), and this run's
client=${tag}c
hosts=(alpha beta)
declare -A ns=([alpha]=${tag}a [beta]=${tag}b) address=([alpha]=10.77.0.2 [beta]=10.77.0.3)
sshd_pids=()
cleanup() {
  local pid n
  for pid in "${sshd_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${sshd_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  for n in "$client" "${ns[@]}"; do ip netns del "$n" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

cmake --preset dev >/dev/null
cmake --build --preset dev -j 4 --target enhance >/dev/null
export PATH=$root/build/dev/tools:$PATH HOME=$work/home

# The command: the README's lines from `cd ~ && find Music` to the last one
# continued, as they stand.
command=$(awk '/^    cd ~ && find Music/ { on = 1 } on { print substr($0, 5); if ($0 !~ /[|\\]$/) exit }' README.md)
[ -n "$command" ] || { echo "FAIL: the README holds no parallel command" >&2; exit 1; }
for h in "${hosts[@]}"; do
  grep -q -- "-S [^ ]*$h" <<<"$command" || { echo "FAIL: the README's command names no host $h: $command" >&2; exit 1; }
done
echo "$command"

# --- the network: a bridge in the client's namespace, a link to each host
ip netns add "$client"
ip -n "$client" link set lo up
ip -n "$client" link add br0 type bridge
ip -n "$client" addr add 10.77.0.1/24 dev br0
ip -n "$client" link set br0 up
for h in "${hosts[@]}"; do
  ip netns add "${ns[$h]}"
  ip -n "${ns[$h]}" link set lo up
  ip -n "$client" link add "${ns[$h]}p" type veth peer name eth0 netns "${ns[$h]}"
  ip -n "$client" link set "${ns[$h]}p" master br0 up
  ip -n "${ns[$h]}" addr add "${address[$h]}/24" dev eth0
  ip -n "${ns[$h]}" link set eth0 up
done

# --- keys made for the test; the client trusts only the hosts' key, which
# it knows beforehand
ssh-keygen -q -t ed25519 -N '' -f "$work/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$work/client_key"
cp "$work/client_key.pub" "$work/authorized_keys"
for h in "${hosts[@]}"; do
  echo "$h,${address[$h]} $(cut -d' ' -f1,2 "$work/host_key.pub")"
done >"$work/known_hosts"
{
  for h in "${hosts[@]}"; do printf 'Host %s\n  HostName %s\n' "$h" "${address[$h]}"; done
  cat <<EOF
Host *
  User root
  IdentityFile $work/client_key
  IdentitiesOnly yes
  UserKnownHostsFile $work/known_hosts
  GlobalKnownHostsFile /dev/null
  StrictHostKeyChecking yes
  BatchMode yes
  ConnectTimeout 5
EOF
} >"$work/ssh_config"

# --- sshd on each host, root's home there a directory of the host's own
mkdir -p /run/sshd
for h in "${hosts[@]}"; do
  mkdir -p "$work/$h"
  cat >"$work/sshd-$h.conf" <<EOF
ListenAddress ${address[$h]}:22
HostKey $work/host_key
PidFile none
AuthorizedKeysFile $work/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
SetEnv PATH=$root/build/dev/tools:/usr/local/bin:/usr/bin:/bin
EOF
  ip netns exec "${ns[$h]}" sh -c 'mount --bind "$1" /root && exec /usr/sbin/sshd -D -e -f "$2"' sh \
    "$work/$h" "$work/sshd-$h.conf" 2>"$work/sshd-$h.log" &
  sshd_pids+=($!)
done
ssh_in_client() { timeout 10 ip netns exec "$client" ssh -F "$work/ssh_config" "$@"; }
for h in "${hosts[@]}"; do
  for ((i = 0; i < 50; i++)); do
    ssh_in_client "$h" true 2>/dev/null && break
    sleep 0.1
  done
  here=$(ssh_in_client "$h" 'echo "$HOME $(command -v enhance)"') ||
    { echo "FAIL: ssh to $h:"$'\n'"$(cat "$work/sshd-$h.log")" >&2; exit 1; }
  [ "$here" = "/root $root/build/dev/tools/enhance" ] || { echo "FAIL: on $h: $here" >&2; exit 1; }
done

# --- the library, and the command in the client's namespace
mkdir -p "$HOME/Music/Artist/An Album" "$HOME/Music/Other"
enhance test-signal "$work/a.wav" --seconds 1.5
enhance test-signal "$work/b.wav" --seconds 2 --rate 44100
enhance -q --bypass "$work/a.wav" "$HOME/Music/Artist/An Album/01 first.flac"
enhance -q --bypass "$work/b.wav" "$HOME/Music/Artist/An Album/02.flac"
enhance -q --bypass "$work/a.wav" "$HOME/Music/Artist/An Album/03 third.flac"
cp "$work/b.wav" "$HOME/Music/Other/c.wav"
cp "$work/a.wav" "$HOME/Music/Other/d e.wav"
cp "$work/b.wav" "$HOME/Music/Other/f.wav"
(cd "$HOME" && find Music -type f -exec sha256sum {} + | sort) >"$work/inputs"

export PARALLEL_SSH="ssh -F $work/ssh_config"
(cd "$HOME" && timeout 300 ip netns exec "$client" bash -c "$command") ||
  { echo "FAIL: the command failed"$'\n'"$(cat "$HOME/enhance.log" 2>/dev/null)" >&2; exit 1; }
enhance batch -q -o "$work/batch" "$HOME/Music"

failures=0
(cd "$HOME" && find Music -type f -exec sha256sum {} + | sort) | cmp -s - "$work/inputs" ||
  { echo "FAIL: the inputs changed" >&2; failures=1; }
want=$(cd "$work/batch" && find . -type f | sort)
have=$(cd "$HOME/Enhanced/Music" && find . -type f | sort)
[ "$want" = "$have" ] || { echo "FAIL: outputs"$'\n'"$have"$'\n'"against batch's"$'\n'"$want" >&2; failures=1; }
while read -r f; do
  cmp -s "$work/batch/$f" "$HOME/Enhanced/Music/$f" || { echo "FAIL: $f differs from batch's" >&2; failures=1; }
done <<<"$want"
files=$(wc -l <<<"$want")
jobs=$(awk 'NR > 1 && $7 == 0' "$HOME/enhance.log" | wc -l)
[ "$jobs" = "$files" ] ||
  { echo "FAIL: the job log holds $jobs jobs that succeeded:"$'\n'"$(cat "$HOME/enhance.log")" >&2; failures=1; }
for h in "${hosts[@]}"; do
  ran=$(awk -v h="$h" 'NR > 1 && $2 == h && $7 == 0' "$HOME/enhance.log" | wc -l)
  [ "$ran" -gt 0 ] || { echo "FAIL: $h rendered nothing:"$'\n'"$(cat "$HOME/enhance.log")" >&2; failures=1; }
  left=$(cd "$work/$h" && find . -type f | grep -v '^\./\.' || true)
  [ -z "$left" ] || { echo "FAIL: --cleanup left on $h:"$'\n'"$left" >&2; failures=1; }
  echo "$h: $ran of $files files rendered there"
done
[ "$failures" = 0 ] &&
  echo "ok:   the README's parallel command, over ssh to two hosts, writes what enhance batch writes ($files files)"
exit "$failures"
