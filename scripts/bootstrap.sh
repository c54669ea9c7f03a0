#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks for building and testing.
#   scripts/bootstrap.sh           cmake, g++, GoogleTest, srecord
#   scripts/bootstrap.sh --clang   and clang
#   scripts/bootstrap.sh --fuzz    and clang with libFuzzer
set -euo pipefail

missing=()
command -v cmake >/dev/null 2>&1 || missing+=(cmake)
command -v g++ >/dev/null 2>&1 || missing+=(g++)
command -v make >/dev/null 2>&1 || missing+=(make)
[ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
[ -f /usr/include/gmock/gmock.h ] || missing+=(libgmock-dev)
command -v srec_cat >/dev/null 2>&1 || missing+=(srecord)
case "${1:-}" in
--clang | --fuzz)
  command -v clang++ >/dev/null 2>&1 || missing+=(clang)
  ;;
esac
# Debian's clang ships libFuzzer in its compiler-rt package.
if [ "${1:-}" = "--fuzz" ] &&
  ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  missing+=(libclang-rt-dev)
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
