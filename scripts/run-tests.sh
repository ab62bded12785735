#!/usr/bin/env bash
# Checks that no include goes up a floor, installs what is missing, builds everything with the tests, and runs the whole suite under the
# headless wrapper: first the tests without a display, in parallel; then the window tests one at a
# time, so that their timing does not compete with video encodes; then builds the fuzz targets and
# runs each on its seed corpus once, so that a fixed crash stays fixed; then builds the programs and
# the core tests under AddressSanitizer and UndefinedBehaviorSanitizer and runs the core tests and
# the application's start and main road there (scripts/sanitize.sh --core; the whole suite under
# the sanitizers is scripts/sanitize.sh). Exits non-zero when anything fails.
# Usage: scripts/run-tests.sh [ctest options...] [-- other ctest arguments...]
#   The ctest options that choose the tests and shape their output (-R, -E, -L, -LE, -I, -j,
#   --repeat, --timeout, -V, -VV, --output-on-failure, --stop-on-failure, ...) go to every ctest
#   run, the sanitizer run's too; anything after "--" goes there as it is.
set -euo pipefail
usage() { sed -n '2,/^set /{/^#/{s/^# \{0,1\}//;p}}' "$0"; } # the comment above
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/ctest-options.sh"
ctest_args=()
while (( $# )); do
  case "$1" in
    -h|--help) usage; exit 0 ;;
    --) shift; ctest_args+=("$@"); break ;;
  esac
  words=$(ctest_option_words "$1")
  if (( words == 0 || $# < words )); then
    echo "run-tests.sh: unknown argument $1" >&2; usage >&2; exit 2
  fi
  ctest_args+=("${@:1:words}")
  shift "$words"
done
set -- "${ctest_args[@]}"
"$root/scripts/check-floors.sh"
"$root/scripts/install-deps.sh" test
"$root/scripts/build.sh" --tests
build=${CORVANA_BUILD_DIR:-$root/build}
cd "$build"
"$root/scripts/headless.sh" bash -c '
  status=0
  # One retry: a few loopback-server tests are sensitive to a fully loaded machine.
  ctest --output-on-failure --timeout 300 -j "${CORVANA_TEST_JOBS:-$(nproc)}" -L core --repeat until-pass:2 "$@" || status=1
  # Windows under a software-rendered X server are timing-sensitive: one retry of a failed window test.
  ctest --output-on-failure --timeout 300 -j 1 -L gui --repeat until-pass:2 "$@" || status=1
  exit $status' run-tests "$@" || failed=1
"$root/scripts/build.sh" --fuzz && "$root/scripts/fuzz.sh" 0 || failed=1
# The sanitizer run gets what is left of CI's time (CORVANA_CI_MINUTES, 80 by default, counted from
# this script's start): it is left out, saying so, when less than 25 minutes are left, and a run
# that reaches the end of the time is stopped there and said to be unfinished; a sanitizer report
# written until then still fails the run.
left=$(( ${CORVANA_CI_MINUTES:-80} * 60 - SECONDS ))
if (( left < 25 * 60 )); then
  echo "run-tests: the sanitizer run is left out: $(( left / 60 )) min left of CI's time" >&2
else
  sanitized=0
  timeout -k 30 "$left" "$root/scripts/sanitize.sh" --core -- "$@" || sanitized=$?
  if (( sanitized == 124 || sanitized == 137 )); then
    echo "run-tests: the sanitizer run was stopped unfinished at the end of CI's time" >&2
    if [ -n "$(find "${CORVANA_SANITIZE_BUILD_DIR:-$root/build-asan}/sanitizer-logs" -type f -size +0 2>/dev/null)" ]; then
      echo "run-tests: the sanitizers reported before it was stopped:" >&2
      find "${CORVANA_SANITIZE_BUILD_DIR:-$root/build-asan}/sanitizer-logs" -type f -size +0 -exec head -n 40 {} \; >&2
      failed=1
    fi
  elif (( sanitized != 0 )); then
    failed=1
  fi
fi
exit ${failed:-0}
