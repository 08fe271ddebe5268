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

# The probe builds and links a program that uses a container, as count_text does: a header that
# parses proves nothing of a library that clang++ cannot compile against or link.
probe() {
  printf '%s\n' '#include <string>' '#include <vector>' \
    'int main() { std::vector<std::string> v{"libc++"}; return v.front().size() == 6 ? 0 : 1; }' |
    clang++ -std=c++20 -stdlib=libc++ -x c++ - -o "$work/probe" && "$work/probe"
}
if ! command -v clang++ >/dev/null || ! probe 2>/dev/null; then
  if [[ -v OPTIMIZE_DEMO_NO_SKIPPED_TESTS ]]; then
    echo "consumer_test: not run, needs clang libc++-dev libc++abi-dev" >&2
    exit 1
  fi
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
