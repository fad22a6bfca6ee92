#!/usr/bin/env bash
# Installs, through apt-get, what this project needs on a Debian 12 machine.
#
#   scripts/setup-debian.sh          the release build, the tool, the plugin,
#                                    the Debian packages and the demo
#   scripts/setup-debian.sh --tests  that, and everything the tests need (the
#                                    i386 architecture, 32- and 64-bit Wine
#                                    and mingw-w64, the ARM cross compilers,
#                                    qemu-user and the tool's libraries for
#                                    arm64 and armhf, emscripten and node,
#                                    clang, lld, GoogleTest,
#                                    valgrind, the LV2 hosts (lilv's tools,
#                                    jalv, GStreamer, ffmpeg), the encoders
#                                    the decoding test makes its files with
#                                    (lame, vorbis-tools, wavpack, sox),
#                                    PipeWire and a recording to play
#                                    through it, lintian, GNU parallel)
#
# Run it as root or as a user who may use sudo: it re-runs itself through sudo
# when it is not root.
set -euo pipefail

with_tests=0
for arg in "$@"; do
  case $arg in
    --tests) with_tests=1 ;;
    -h|--help) sed -n '2,20s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "setup-debian.sh: unknown option '$arg' (try --help)" >&2; exit 2 ;;
  esac
done

if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "setup-debian.sh: run this as root, or install sudo" >&2
    exit 1
  fi
  exec sudo -- "$0" "$@"
fi

export DEBIAN_FRONTEND=noninteractive

# The release build, enhance (help2man writes its manual page; libpipewire
# is for `enhance live`; TagLib carries tags and pictures; FFmpeg's
# libavformat and libavcodec decode what libsndfile does not read: MP3 to
# its end, AAC, ALAC, WavPack, ...), the LV2 bundle, the Debian packages
# (dpkg-shlibdeps and file compute their dependencies) and scripts/demo.sh.
packages=(
  build-essential cmake ninja-build pkg-config
  libsndfile1-dev libcli11-dev libsoxr-dev help2man
  libavformat-dev libavcodec-dev
  libebur128-dev libfftw3-dev libpipewire-0.3-dev libtag1-dev
  lv2-dev
  dpkg-dev file
)

# Every test in scripts/test.sh; emscripten builds the WebAssembly module
# and its tests, which run under node; npm packs and installs the web
# package, whose page headless Chromium tests.
test_packages=(
  git python3
  clang libclang-rt-14-dev
  libgtest-dev googletest libbenchmark-dev
  g++-mingw-w64-i686 binutils-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64
  wine wine32 wine64 llvm lld
  g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user
  emscripten nodejs
  chromium
  lilv-utils sordi liblilv-dev
  gstreamer1.0-tools gstreamer1.0-plugins-good gstreamer1.0-plugins-bad ffmpeg
  pipewire pipewire-bin wireplumber pipewire-jack jalv dbus-daemon sound-theme-freedesktop
  # test-live-systemd.sh: a systemd user manager, and the session bus as its unit
  systemd dbus-user-session
  valgrind
  lame vorbis-tools wavpack sox
  lintian man-db unzip
  parallel
)

# The tool's and the plugin's libraries for the ARM Debian packages, from
# those architectures (multiarch), beside this machine's own.
arm_architectures=(arm64 armhf)
arm_packages=(libsndfile1-dev libavformat-dev libavcodec-dev libebur128-dev libfftw3-dev libsoxr-dev lv2-dev
  libpipewire-0.3-dev libtag1-dev)

if [ "$with_tests" = 1 ]; then
  packages+=("${test_packages[@]}")
  # wine32 comes from the i386 architecture.
  for arch in i386 "${arm_architectures[@]}"; do
    if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
      dpkg --add-architecture "$arch"
    fi
  done
  for arch in "${arm_architectures[@]}"; do
    packages+=("${arm_packages[@]/%/:$arch}")
  done
fi

# The lock timeout covers dpkg's lock, not the package lists' lock that
# another apt-get update holds (a machine's daily update at boot, say): try
# again for up to ten minutes while that is why the update failed.
update_lists() {
  local log tries=0
  log=$(mktemp)
  until apt-get -o DPkg::Lock::Timeout=600 update -q 2>"$log"; do
    if ! grep -q 'Could not get lock' "$log" || [ $((tries += 1)) -ge 120 ]; then
      cat "$log" >&2
      rm -f "$log"
      return 1
    fi
    echo "setup-debian.sh: waiting for the package lists' lock" >&2
    sleep 5
  done
  cat "$log" >&2
  rm -f "$log"
}
update_lists
apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${packages[@]}"
