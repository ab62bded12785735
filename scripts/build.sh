#!/usr/bin/env bash
# Configures and builds into build/ (Ninja, ccache when present).
# Usage: scripts/build.sh [--tests] [--bench] [--fuzz | --sanitize[=address,undefined|thread]] [target...]
# --fuzz builds only the libFuzzer targets (tests/fuzz), with clang and the sanitizers, in a tree of
# their own (build-fuzz/, or $CORVANA_FUZZ_BUILD_DIR); scripts/fuzz.sh runs them.
# --sanitize builds the programs (and with --tests the test programs) under AddressSanitizer and
# UndefinedBehaviorSanitizer, in build-asan/; --sanitize=thread under ThreadSanitizer, in build-tsan/
# ($CORVANA_SANITIZE_BUILD_DIR for either); scripts/sanitize.sh runs them.
# A target is any word not starting with "-" (corvana, tests_platform, ...); no target builds all.
set -euo pipefail
usage() { sed -n '2,/^set /{/^#/{s/^# \{0,1\}//;p}}' "$0"; } # the comment above
root=$(cd "$(dirname "$0")/.." && pwd)
tests=OFF; bench=OFF; fuzz=OFF; sanitize=""; targets=()
for arg in "$@"; do
  case "$arg" in
    -h|--help) usage; exit 0 ;;
    --tests) tests=ON ;;
    --bench) bench=ON ;;
    --fuzz) fuzz=ON ;;
    --sanitize) sanitize=address,undefined ;;
    --sanitize=*) sanitize=${arg#--sanitize=} ;;
    -*) echo "build.sh: unknown option $arg" >&2; usage >&2; exit 2 ;;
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
werror=ON
if [ -n "$sanitize" ]; then
  case "$sanitize" in
    thread) build=${CORVANA_SANITIZE_BUILD_DIR:-$root/build-tsan} ;;
    *) build=${CORVANA_SANITIZE_BUILD_DIR:-$root/build-asan} ;;
  esac
  # The instrumented code draws warnings of its own from the compiler (about code the sanitizer
  # added); the ordinary build holds the sources to no warnings.
  werror=OFF
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${CORVANA_BUILD_TYPE:-RelWithDebInfo} \
  -DCORVANA_BUILD_TESTS=$tests -DCORVANA_BUILD_BENCH=$bench -DCORVANA_SANITIZE="$sanitize" -DCORVANA_WERROR=$werror >/dev/null
# Sources are globbed: when a new file joins a target, CMake's Ninja autogen step does not notice it
# (its dependency file lists the old sources), so let moc re-scan; it only re-runs on changed files.
find "$build" -path '*_autogen/timestamp' -delete 2>/dev/null || true
cmake --build "$build" --parallel "${CORVANA_JOBS:-$(nproc)}" ${targets:+--target "${targets[@]}"}
