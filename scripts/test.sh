#!/usr/bin/env bash
# Builds everything and runs every test under ctest.
#   scripts/test.sh              normal build in build/
#   scripts/test.sh --sanitize   AddressSanitizer + UBSan build in build-san/
#   scripts/test.sh --clang      normal build with clang in build-clang/
# --werror (with any of them) turns compiler warnings into errors, as CI does.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=build
flags=()
need=()
for arg in "$@"; do
  case $arg in
  --sanitize)
    dir=build-san
    flags+=(-DORVANE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
    ;;
  --clang)
    dir=build-clang
    flags+=(-DCMAKE_CXX_COMPILER=clang++)
    need=(--clang)
    ;;
  --werror) flags+=(-DORVANE_WERROR=ON) ;;
  *)
    echo "usage: scripts/test.sh [--sanitize | --clang] [--werror]" >&2
    exit 2
    ;;
  esac
done
scripts/bootstrap.sh "${need[@]}"
jobs=$(nproc)
cmake -S . -B "$dir" "${flags[@]}"
cmake --build "$dir" -j"$jobs"
ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 600
