#!/usr/bin/env bash
# scripts/setup.sh: installs, with apt-get, every Debian package the project needs that is missing.
set -euo pipefail

packages=(
  # toolchain and test frameworks
  g++ clang libclang-rt-14-dev cmake ninja-build pkg-config git
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # platform layer: windows, GL contexts, audio, fonts
  libsdl2-dev libx11-dev libgl-dev libegl-dev libgl1-mesa-dri libegl-mesa0 libglx-mesa0
  libfreetype-dev libfontconfig-dev fonts-liberation2 libvorbis-dev libogg-dev libsamplerate0-dev
  # headless display for window tests and the demo without a screen; file dialogs
  xvfb xauth zenity
  # image and mesh formats; the writers of the foreign image corpus (scripts/image-corpus.sh)
  liblodepng-dev libdeflate-dev imagemagick libtiff-tools
  # libraries the benchmarks compare against
  libstb-dev libtiff-dev libpng-dev libembree-dev libopenvdb-dev libboost-dev libtinyobjloader-dev libmeshoptimizer-dev libsdl2-ttf-dev
  # measuring the synthesised music; running the fatal path under a tracer in the tests; default ACLs for the save tests
  sox strace acl
  # the tree check and the benchmark tables
  python3
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
