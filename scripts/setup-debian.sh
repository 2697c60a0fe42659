#!/usr/bin/env bash
# Installs the Debian packages that Kelvara needs on a fresh machine.
#
#   scripts/setup-debian.sh run     what building and running the programs needs
#   scripts/setup-debian.sh [test]  that, and what the test command needs on top
set -euo pipefail

# The programs alone, as the run command builds them (-DBUILD_TESTING=OFF): no test framework.
run_packages=(
  build-essential cmake ninja-build
  # The linker that the build takes when it is there (cmake/KelvaraBuildSpeed.cmake).
  mold
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libasio-dev nlohmann-json3-dev
  # Tahoma, the windows' font, which the programs register from where this package puts it.
  fonts-wine
)
# The tests' framework and HTTP client (and pkg-config, how the build finds that client; a minimal
# Debian lacks it), the Windows builds of the demo's loader (MinGW) with their test under wine, the
# fuzzers' compiler and runtime, the formatter that every change goes through, and the headless
# browser that tries the control API from a web page.
test_packages=(
  libgtest-dev libgmock-dev googletest
  pkg-config libcpp-httplib-dev
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine64
  clang libclang-rt-14-dev
  clang-format
  # The check of the folders' layers.
  python3
  # A real browser tries the control API from another origin.
  chromium
  # The fleet of devices in network namespaces (scripts/fleet.sh) and its test: namespaces and
  # links, the control APIs' forwarders, and the calls that check that the devices answer.
  iproute2 socat curl
  # The simulator's image and its fleet in containers (scripts/container-fleet.sh): rootful podman
  # with runc (deploy/podman/containers.conf says why), its network tools, an init for users'
  # --init, and mmdebstrap, which makes the Debian base image where no registry answers.
  podman runc netavark aardvark-dns iptables catatonit mmdebstrap
)

case "${1:-test}" in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *)
    echo "usage: $0 [run|test]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
