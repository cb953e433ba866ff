#!/usr/bin/env bash
# Times diff_images (cold, then a second tolerance served from the cache) against ImageMagick's
# `compare -metric AE` on two 24-Mpx PNGs in one run, and prints the ratios.
# Usage: bench/image_vs_imagemagick.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
csv=$("$build/bench/image_bench" --benchmark_format=csv 2>/dev/null)
ms() { echo "$csv" | awk -F, -v n="\"$1/iterations:3/real_time\"" '$1 == n { print $3 }'; }
cold=$(ms BM_DiffImagesCold)
cached=$(ms BM_DiffImagesCached)
peer=$(ms BM_ImageMagickCompare)
awk -v c="$cold" -v w="$cached" -v p="$peer" 'BEGIN {
  printf "diff_images cold   %8.1f ms   ratio to compare %.3f (target <= 0.33)\n", c, c / p
  printf "diff_images cached %8.1f ms   ratio to compare %.3f (target <= 0.10)\n", w, w / p
  printf "compare -metric AE %8.1f ms\n", p
}'
