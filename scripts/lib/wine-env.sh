# Sourced by scripts that run Windows programs: a private, quiet Wine prefix
# per architecture and one wineserver kept alive for it, so each program
# starts in well under a second.
#
#   source scripts/lib/wine-env.sh [win32|win64]
#
# win32 (the default) is build/wineprefix, for the x86 DLL; win64 is
# build/wineprefix64, for the x64 DLL (a 64-bit prefix would run the x86
# programs too, but through another loader than a 32-bit Windows). Sourcing
# it again with the other architecture switches the environment over; the
# first prefix's server keeps running.
#
# The first script in a process tree to set up an architecture owns its
# server and may stop it with wine_env_stop when it is done; scripts it
# starts find the server running and leave it alone.
wine_env_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
wine_env_prefix() {  # arch
  case $1 in
    win32) echo "$wine_env_root/build/wineprefix" ;;
    win64) echo "$wine_env_root/build/wineprefix64" ;;
    *) echo "wine-env.sh: unknown architecture '$1' (win32 or win64)" >&2; return 2 ;;
  esac
}
wine_env_arch=${1:-win32}
WINEPREFIX=$(wine_env_prefix "$wine_env_arch") || return 2
export WINEPREFIX WINEARCH=$wine_env_arch WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "creating Wine prefix $WINEPREFIX ($WINEARCH)" >&2
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1 || true
  # The registry is written when the server exits: wait for it, so that a
  # complete prefix is never taken for a new one.
  wineserver -w >/dev/null 2>&1 || true
fi
wine_env_owner=MSE_WINE_OWNER_$wine_env_arch
if [ -z "${!wine_env_owner:-}" ]; then
  export "$wine_env_owner=$$"
fi
wineserver -p >/dev/null 2>&1 || true
# The first program of a session starts Wine's background services, which
# then hold on to that program's output pipes: under ctest, a test would not
# end until the server does. Start them here, on /dev/null.
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
unset wine_env_arch wine_env_owner

# Stops the servers of the prefixes this shell set up first.
wine_env_stop() {
  local arch owner
  for arch in win32 win64; do
    owner=MSE_WINE_OWNER_$arch
    [ "${!owner:-}" = "$$" ] || continue
    WINEPREFIX=$(wine_env_prefix "$arch") wineserver -k >/dev/null 2>&1 || true
  done
}
