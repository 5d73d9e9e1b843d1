#!/usr/bin/env bash
# Installs what is needed and builds the programs (release build).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELVOR_BUILD_TESTS=OFF
cmake --build build/release -j "$(nproc)"
echo "Built: $(ls build/release/bin 2>/dev/null | tr '\n' ' ')"
