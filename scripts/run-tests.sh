#!/usr/bin/env bash
# Installs what is missing, builds everything with the tests, and runs the whole suite under the
# headless wrapper. Exits non-zero when anything fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" test
"$root/scripts/build.sh" --tests
build=${CORVANA_BUILD_DIR:-$root/build}
cd "$build"
"$root/scripts/headless.sh" ctest --output-on-failure --timeout 300 -j "${CORVANA_TEST_JOBS:-$(nproc)}" "$@"
