#!/usr/bin/env bash
# Runs every libFuzzer target of tests/fuzz (built by scripts/build.sh --fuzz) for the given number
# of seconds each (default 60), starting from its seed corpus; new inputs go to a working corpus in
# the build tree, findings to build-fuzz/findings/<target>/. With 0 seconds, each target only runs
# its seed corpus once (the regression run CI does). Exits non-zero when any target fails.
# Usage: scripts/fuzz.sh [seconds] [target...]   (targets by short name, e.g. gif_decoder)
set -uo pipefail
usage() { sed -n '2,/^set /{/^#/{s/^# \{0,1\}//;p}}' "$0"; } # the comment above
for arg in "$@"; do
  case "$arg" in
    -h|--help) usage; exit 0 ;;
    -*) echo "fuzz.sh: unknown option $arg" >&2; usage >&2; exit 2 ;;
  esac
done
if [[ $# -gt 0 && ! $1 =~ ^[0-9]+$ ]]; then
  echo "fuzz.sh: the seconds come first, as a whole number: $1" >&2; usage >&2; exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
build=${CORVANA_FUZZ_BUILD_DIR:-$root/build-fuzz}
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for f in "$root"/tests/fuzz/*.cpp; do names+=("$(basename "$f" .cpp)"); done
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen
status=0
for name in "${names[@]}"; do
  bin=$build/fuzz/fuzz_$name
  seeds=$root/tests/fuzz/corpus/$name
  if [ ! -x "$bin" ]; then
    echo "fuzz.sh: $bin is missing (scripts/build.sh --fuzz)" >&2
    status=1
    continue
  fi
  findings=$build/findings/$name
  mkdir -p "$findings"
  if [ "$seconds" = 0 ]; then
    echo "== $name: seed corpus"
    "$bin" -runs=0 -artifact_prefix="$findings/" "$seeds" || status=1
  else
    work=$build/corpus/$name
    mkdir -p "$work"
    echo "== $name: ${seconds}s"
    "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=3072 -max_len=65536 -print_final_stats=1 \
      -artifact_prefix="$findings/" "$work" "$seeds" || status=1
  fi
done
exit $status
