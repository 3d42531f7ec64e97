#!/bin/sh
# Configures and builds the fuzz harnesses with clang into ../build-fuzz
# (or the directory given as the first argument).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-"$here/../build-fuzz"}
cxx=${CXX:-$(command -v clang++-14 || command -v clang++)}
cmake -S "$here" -B "$out" -G Ninja -DCMAKE_CXX_COMPILER="$cxx"
cmake --build "$out" -j"${JOBS:-8}"
