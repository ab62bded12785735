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
# Sources are globbed: when a new file joins a target, CMake's Ninja autogen step does not notice it
# (its dependency file lists the old sources), so let moc re-scan; it only re-runs on changed files.
find "$build" -path '*_autogen/timestamp' -delete 2>/dev/null || true
cmake --build "$build" --parallel "${CORVANA_JOBS:-$(nproc)}" ${targets:+--target "${targets[@]}"}
