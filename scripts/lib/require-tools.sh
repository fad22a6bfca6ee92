# shellcheck shell=bash
# Sourced by the scripts/test-*.sh that need programs from outside the
# project. require_tools NAME...: returns when every NAME is a command (or,
# for a path, a file); otherwise it names the missing ones and ends the
# script, failing in CI (CI set) and skipping elsewhere.
require_tools() {
  local missing=() name
  for name in "$@"; do
    if [ "${name#/}" != "$name" ]; then [ -f "$name" ]; else command -v "$name" >/dev/null; fi ||
      missing+=("$name")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ -n "${CI:-}" ]; then
    echo "FAIL: missing ${missing[*]} (scripts/setup-debian.sh --tests installs them)" >&2
    exit 1
  fi
  echo "skipped: missing ${missing[*]} (scripts/setup-debian.sh --tests installs them)"
  exit 0
}
