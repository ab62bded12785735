#!/usr/bin/env bash
# Configures and builds into build/ (Ninja, ccache when present).
# Usage: scripts/build.sh [--tests] [--bench] [--fuzz] [target...]
# --fuzz builds only the libFuzzer targets (tests/fuzz), with clang and the sanitizers, in a tree of
# their own (build-fuzz/, or $CORVANA_FUZZ_BUILD_DIR); scripts/fuzz.sh runs them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tests=OFF; bench=OFF; fuzz=OFF; targets=()
for arg in "$@"; do
  case "$arg" in
    --tests) tests=ON ;;
    --bench) bench=ON ;;
    --fuzz) fuzz=ON ;;
    *) targets+=("$arg") ;;
  esac
done
build=${CORVANA_BUILD_DIR:-$root/build}
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
export CCACHE_BASEDIR=$root
# Checkouts in other folders share the cache: leave the working folder out of the keys (debug info
# then names the folder of whichever checkout compiled first).
export CCACHE_NOHASHDIR=1
if [ "$fuzz" = ON ]; then
  build=${CORVANA_FUZZ_BUILD_DIR:-$root/build-fuzz}
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCORVANA_BUILD_TESTS=OFF -DCORVANA_BUILD_BENCH=OFF -DCORVANA_BUILD_FUZZ=ON >/dev/null
  find "$build" -path '*_autogen/timestamp' -delete 2>/dev/null || true
  [ ${#targets[@]} -gt 0 ] || targets=(corvana_fuzz)
  exec cmake --build "$build" --parallel "${CORVANA_JOBS:-$(nproc)}" --target "${targets[@]}"
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${CORVANA_BUILD_TYPE:-RelWithDebInfo} \
  -DCORVANA_BUILD_TESTS=$tests -DCORVANA_BUILD_BENCH=$bench >/dev/null
# Sources are globbed: when a new file joins a target, CMake's Ninja autogen step does not notice it
# (its dependency file lists the old sources), so let moc re-scan; it only re-runs on changed files.
find "$build" -path '*_autogen/timestamp' -delete 2>/dev/null || true
cmake --build "$build" --parallel "${CORVANA_JOBS:-$(nproc)}" ${targets:+--target "${targets[@]}"}
