#!/usr/bin/env bash
# Installs this project into a temporary prefix, then builds the example in examples/join_words
# against that install as any other project would, runs its tests, and runs the installed heap
# report on its program and on its test program, which links the counter, and the installed
# storage report's notes on its program: the recipe in docs/your-own-code.md, kept from going
# stale.
# Usage: example_test.sh BUILD_DIRECTORY SOURCE_DIRECTORY CXX_COMPILER [CXX_FLAGS]
set -euo pipefail

build=$1
source=$2
compiler=$3
flags=${4:-}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
cmake -S "$source/examples/join_words" -B "$work/build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/build"
ctest --test-dir "$work/build" --output-on-failure
"$work/prefix/bin/optimize-demo-heap-report" --check --expect=joinReserved=1 \
  joinNaively joinReserved -- "$work/build/join_words_demo"
# Linked onto the PATH, as a reader may install it, the command still finds its script.
mkdir "$work/on-path"
ln -s "$work/prefix/bin/optimize-demo-heap-report" "$work/on-path/"
PATH="$work/on-path:$PATH" optimize-demo-heap-report joinReserved -- "$work/build/join_words_tests"
# The storage report's notes name the example's own lines, with what one run allocated at each.
storage_report="$work/prefix/bin/optimize-demo-storage-report"
if [[ -x $storage_report ]]; then
  notes=$("$storage_report" --notes --source-root "$source/examples/join_words" \
    --run "$work/build/join_words_demo" --stack-usage-under "$work/build" --check \
    joinNaively joinReserved -- "$work/build/join_words_demo")
  echo "$notes"
  reserve_line=$(grep -n 'text.reserve(' "$source/examples/join_words/join_words.cpp" | cut -d: -f1)
  # The value is named where the debug information tells it: g++'s does, clang++'s loses track
  # of a string returned by value.
  grep -Eq "^join_words.cpp:$reserve_line: note: reserve( on text)? can call operator new" <<<"$notes"
  grep -q "^join_words.cpp:$reserve_line: note: in the run: joinReserved 1 block" <<<"$notes"
  # Both appends after the reserve can still grow the string, and neither does.
  for line in $(grep -n 'text +=' "$source/examples/join_words/join_words.cpp" | cut -d: -f1 | tail -2); do
    grep -q "^join_words.cpp:$line: note: in the run: joinReserved not reached" <<<"$notes"
  done
fi
