#!/usr/bin/env bash
# Configures and builds into build/ (Ninja, ccache when present).
# Usage: scripts/build.sh [--tests] [--bench] [target...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tests=OFF; bench=OFF; targets=()
for arg in "$@"; do
  case "$arg" in
    --tests) tests=ON ;;
    --bench) bench=ON ;;
    *) targets+=("$arg") ;;
  esac
done
build=${CORVANA_BUILD_DIR:-$root/build}
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
export CCACHE_BASEDIR=$root
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${CORVANA_BUILD_TYPE:-RelWithDebInfo} \
  -DCORVANA_BUILD_TESTS=$tests -DCORVANA_BUILD_BENCH=$bench >/dev/null
cmake --build "$build" --parallel "${CORVANA_JOBS:-$(nproc)}" ${targets:+--target "${targets[@]}"}
