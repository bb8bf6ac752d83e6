#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Quick when everything is present.
set -euo pipefail

packages=(
  build-essential cmake pkg-config ninja-build ccache git libgit2-dev libssh-dev
  libcurl4-openssl-dev libssl-dev libidn2-dev nlohmann-json3-dev libcairo2-dev libpango1.0-dev
  libsdl2-dev libgtest-dev libgmock-dev libbenchmark-dev fonts-inter fonts-jetbrains-mono
  fonts-dejavu-core openssh-server openssh-client lighttpd lighttpd-mod-openssl xvfb openssl
  libatk-bridge2.0-dev libatk1.0-dev libdbus-1-dev dbus at-spi2-core python3-pyatspi
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if [[ ${#missing[@]} -eq 0 ]]; then
  exit 0
fi

sudo=()
if [[ $(id -u) -ne 0 ]]; then
  sudo=(sudo)
fi

echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
