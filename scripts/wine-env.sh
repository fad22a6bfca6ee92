# Sourced by scripts that run Windows programs: a private, quiet Wine prefix
# and one wineserver kept alive, so each program starts in well under a second.
#
# The first script in a process tree to source this owns the server and may
# stop it with wine_env_stop when it is done; scripts it starts find the
# server running and leave it alone.
export WINEDEBUG=-all
export WINEPREFIX="${WINEPREFIX:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/wineprefix}"
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "creating Wine prefix $WINEPREFIX" >&2
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1 || true
  # The registry is written when the server exits: wait for it, so that a
  # complete prefix is never taken for a new one.
  wineserver -w >/dev/null 2>&1 || true
fi
if [ -z "${MSE_WINE_OWNER:-}" ]; then
  export MSE_WINE_OWNER=$$
fi
wineserver -p >/dev/null 2>&1 || true
# The first program of a session starts Wine's background services, which
# then hold on to that program's output pipes: under ctest, a test would not
# end until the server does. Start them here, on /dev/null.
wine cmd /c exit </dev/null >/dev/null 2>&1 || true

# Stops the server if this shell started the session.
wine_env_stop() {
  if [ "${MSE_WINE_OWNER:-}" = "$$" ]; then
    wineserver -k >/dev/null 2>&1 || true
  fi
}
