#!/usr/bin/env bash
# Adds this project to another with add_subdirectory, as a reader takes the instruments into their
# own build, where GoogleTest cannot be found and the reader's BUILD_TESTING is on: the configure
# must pass, leaving this project's own tests out, and the counter must still be a target.
# Usage: subproject_test.sh SOURCE_DIRECTORY GENERATOR
set -euo pipefail

source=$1
generator=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(reader LANGUAGES CXX)
include(CTest)
set(CMAKE_DISABLE_FIND_PACKAGE_GTest ON)
set(CMAKE_DISABLE_FIND_PACKAGE_benchmark ON)
add_subdirectory("$source" optimize_demo)
if(NOT TARGET optimize_demo::allocation_counter)
  message(FATAL_ERROR "the counter is no target of the reader's build")
endif()
CMAKE
cmake -S "$work" -B "$work/build" -G "$generator" >"$work/configure.log" 2>&1 || {
  tail -n 20 "$work/configure.log" >&2
  exit 1
}
echo "subproject_test: configured as a subproject without GoogleTest"
