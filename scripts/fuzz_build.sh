#!/usr/bin/env bash
# Configures and builds the fuzz targets in their own clang build folder; prints that folder's path.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${PARAVONIX_FUZZ_BUILD_DIR:-$root/build-fuzz}"
cc="${PARAVONIX_FUZZ_CC:-clang-16}"
cxx="${PARAVONIX_FUZZ_CXX:-clang++-16}"
command -v "$cxx" >/dev/null || { echo "fuzz: $cxx is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
mkdir -p "$build"
cmake -S "$root" -B "$build" -G Ninja -DPARAVONIX_FUZZ=ON -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" >"$build/configure.log" 2>&1 ||
    { cat "$build/configure.log" >&2; exit 1; }
cmake --build "$build" --target paravonix-fuzz -j"${PARAVONIX_FUZZ_BUILD_JOBS:-4}" >"$build/build.log" 2>&1 ||
  { tail -50 "$build/build.log" >&2; exit 1; }
echo "$build"
