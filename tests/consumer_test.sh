#!/usr/bin/env bash
# Installs this project into a temporary prefix and builds tests/counter_consumer against it with
# clang++ and libc++, then runs it: the counter, installed as source, must compile for libc++ and
# count there. Exits 77 (skipped) where clang++ cannot build against libc++.
# Usage: consumer_test.sh BUILD_DIRECTORY SOURCE_DIRECTORY
set -euo pipefail

build=$1
source=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! command -v clang++ >/dev/null ||
  ! echo '#include <version>' | clang++ -stdlib=libc++ -x c++ -fsyntax-only - 2>/dev/null; then
  echo "consumer_test: skipped, needs clang libc++-dev libc++abi-dev"
  exit 77
fi

cmake --install "$build" --prefix "$work/prefix" >/dev/null
cmake -S "$source/tests/counter_consumer" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS=-stdlib=libc++ \
  -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/build"
"$work/build/count_text"
# Everything in the program, the counter included, was built for libc++.
if ldd "$work/build/count_text" | grep -q 'libstdc++'; then
  echo "consumer_test: count_text links libstdc++ as well as libc++" >&2
  exit 1
fi
