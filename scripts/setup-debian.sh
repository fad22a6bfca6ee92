#!/usr/bin/env bash
# Installs everything the builds, tools and tests need on a Debian 12 machine.
# Run as root (or through sudo).
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
apt-get update -q
apt-get install -y -q --no-install-recommends \
  build-essential cmake ninja-build pkg-config git python3 \
  clang libclang-rt-14-dev \
  libgtest-dev googletest libbenchmark-dev \
  g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32 \
  libsndfile1-dev libcli11-dev \
  lv2-dev lilv-utils sordi \
  valgrind
