#!/usr/bin/env bash
# Installs what building, testing and running the system needs (Debian 12, as root).
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config
  libboost-all-dev libpoco-dev libssl-dev libsqlite3-dev sqlite3
  libgtest-dev libgmock-dev libbenchmark-dev
  libyara-dev
  clang libclang-rt-14-dev
  yara lsof net-tools procps coreutils openssl
  socat
  # Debian's mingw-w64: the platform's own headers for the windows flavour's
  # check of the stand-in layer's values, PE test fixtures and the objdump
  # that checks their reading (never the product's compiler or include path).
  gcc-mingw-w64-x86-64 g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64
  g++-mingw-w64-i686 binutils-mingw-w64
  # The Python that node-gyp runs for the credential add-on.
  python3
  # Signs the PE fixtures of the windows flavour's signature tests.
  osslsigncode
)

# The credential add-on builds with Node.js, npm and that Node.js's add-on
# headers. The machine's Node.js 20 brings all three (headers under
# /usr/include/node); a machine without Node.js takes Debian's, whose npm and
# headers are packages of their own. Debian's npm is never put beside a
# Node.js that carries its own.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm libnode-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
