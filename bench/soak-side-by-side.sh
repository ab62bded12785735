#!/usr/bin/env bash
# Two builds side by side on the soak's wallpaper (bench_WallpaperSoakBench: the edited wallpaper on
# two 1920x1080 monitors, main window minimised): this build's program and another build's (its bin
# folder, e.g. a clone of an older commit built with --bench), at the same time, each in a headless
# session of its own pinned to its own cores (the X server and the program inherit the pinning);
# the cores are swapped between rounds. Prints each round's averages: pictures on screen a second,
# CPU per picture, the windows' frames and the pages' drawings and pictures a second, and how the
# program's resident memory went (sampled every minute at most).
# Usage: bench/soak-side-by-side.sh OTHER_BIN [seconds=20] [rounds=3] [cpus=6-7] [other_cpus=4-5]
set -uo pipefail
usage() { sed -n '2,/^set /{/^#/{s/^# \{0,1\}//;p}}' "$0"; } # the comment above
for arg in "$@"; do
  case "$arg" in
    -h|--help) usage; exit 0 ;;
    -*) echo "soak-side-by-side.sh: unknown option $arg" >&2; usage >&2; exit 2 ;;
  esac
done
if (( $# < 1 || $# > 5 )); then usage >&2; exit 2; fi
root=$(cd "$(dirname "$0")/.." && pwd)
build=${CORVANA_BUILD_DIR:-$root/build}
other=$1
seconds=${2:-20}; rounds=${3:-3}; ours_cpus=${4:-6-7}; other_cpus=${5:-4-5}
every=$((seconds < 60 ? seconds : 60))
out=$(mktemp -d "${TMPDIR:-/tmp}/soak-side-by-side.XXXXXX")
for ((round = 1; round <= rounds; round++)); do
  CORVANA_SCREEN=3840x1080x24 taskset -c "$ours_cpus" "$root/scripts/headless.sh" \
    "$build/bench/bench_WallpaperSoakBench" "$seconds" --every="$every" --no-clear >"$out/ours-$round.txt" 2>&1 &
  ours=$!
  CORVANA_SCREEN=3840x1080x24 taskset -c "$other_cpus" "$root/scripts/headless.sh" \
    "$build/bench/bench_WallpaperSoakBench" "$seconds" --every="$every" --no-clear --bin="$other" >"$out/other-$round.txt" 2>&1 &
  theirs=$!
  wait "$ours" "$theirs"
  for side in ours other; do
    cpus=$ours_cpus
    [[ $side == other ]] && cpus=$other_cpus
    echo "round $round, $side (cpus $cpus):"
    grep -E "^(program|on average|windows drew|resident|load average)" "$out/$side-$round.txt" | sed 's/^/  /'
  done
  tmp=$ours_cpus; ours_cpus=$other_cpus; other_cpus=$tmp
done
rm -rf "$out"
