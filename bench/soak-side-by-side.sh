#!/usr/bin/env bash
# Two builds side by side on the soak's wallpaper (bench_WallpaperSoakBench: the edited wallpaper on
# two 1920x1080 monitors, main window minimised): this build's program and another build's (its bin
# folder, e.g. a clone of an older commit built with --bench), at the same time, each in a headless
# session of its own pinned to its own cores (the X server and the program inherit the pinning);
# the cores are swapped between rounds. Prints each round's averages: pictures on screen a second,
# CPU per picture, the windows' frames and the pages' drawings and pictures a second, the video's
# own frames and the overlay block's changes a second on each monitor, and how the program's
# resident memory went (sampled every minute at most).
# --busy runs, for each round, a busy loop pinned to each core of both pairs (a user's machine at
# work: the program shares its cores with other programs), alike for both builds. --bin=FOLDER runs
# a third build's program in place of this build's (both sides are still measured by this build's
# benchmark).
# Usage: bench/soak-side-by-side.sh [--busy] [--bin=FOLDER] OTHER_BIN [seconds=20] [rounds=3] [cpus=6-7] [other_cpus=4-5]
set -uo pipefail
usage() { sed -n '2,/^set /{/^#/{s/^# \{0,1\}//;p}}' "$0"; } # the comment above
busy=0; ours_bin=(); positional=()
for arg in "$@"; do
  case "$arg" in
    -h|--help) usage; exit 0 ;;
    --busy) busy=1 ;;
    --bin=*) ours_bin=("$arg") ;;
    -*) echo "soak-side-by-side.sh: unknown option $arg" >&2; usage >&2; exit 2 ;;
    *) positional+=("$arg") ;;
  esac
done
if (( ${#positional[@]} < 1 || ${#positional[@]} > 5 )); then usage >&2; exit 2; fi
set -- "${positional[@]}"
root=$(cd "$(dirname "$0")/.." && pwd)
build=${CORVANA_BUILD_DIR:-$root/build}
other=$1
seconds=${2:-20}; rounds=${3:-3}; ours_cpus=${4:-6-7}; other_cpus=${5:-4-5}
every=$((seconds < 60 ? seconds : 60))
out=$(mktemp -d "${TMPDIR:-/tmp}/soak-side-by-side.XXXXXX")
loops=()
stop_loops() { for p in "${loops[@]}"; do kill "$p" 2>/dev/null; done; loops=(); }
trap stop_loops EXIT
# The single cores of a list such as "4-5" or "4,6".
cores() {
  local part
  for part in ${1//,/ }; do
    if [[ $part == *-* ]]; then seq "${part%-*}" "${part#*-}"; else echo "$part"; fi
  done
}
for ((round = 1; round <= rounds; round++)); do
  if ((busy)); then
    for core in $(cores "$ours_cpus") $(cores "$other_cpus"); do
      taskset -c "$core" sh -c 'while :; do :; done' &
      loops+=($!)
    done
  fi
  CORVANA_SCREEN=3840x1080x24 taskset -c "$ours_cpus" "$root/scripts/headless.sh" \
    "$build/bench/bench_WallpaperSoakBench" "$seconds" --every="$every" --no-clear "${ours_bin[@]}" >"$out/ours-$round.txt" 2>&1 &
  ours=$!
  CORVANA_SCREEN=3840x1080x24 taskset -c "$other_cpus" "$root/scripts/headless.sh" \
    "$build/bench/bench_WallpaperSoakBench" "$seconds" --every="$every" --no-clear --bin="$other" >"$out/other-$round.txt" 2>&1 &
  theirs=$!
  wait "$ours" "$theirs"
  stop_loops
  for side in ours other; do
    cpus=$ours_cpus
    [[ $side == other ]] && cpus=$other_cpus
    echo "round $round, $side (cpus $cpus$( ((busy)) && echo ", a busy loop on each")):"
    grep -E "^(program|on average|windows drew|the screen showed|resident|load average)" "$out/$side-$round.txt" | sed 's/^/  /'
  done
  tmp=$ours_cpus; ours_cpus=$other_cpus; other_cpus=$tmp
done
rm -rf "$out"
