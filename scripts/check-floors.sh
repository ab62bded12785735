#!/usr/bin/env bash
# The application's folders are floors: code may include its own floor and the floors below it,
# never one above. Lowest first:
#
#   Platform   our stand-ins for the operating system; knows nothing of wallpapers
#   Models     the data model and its documents
#   Utilities  settings, paths, logging, screens and other helpers of the application
#   Media      decoding, rendering and playing wallpapers
#   Services   the library, downloads, online services and applying wallpapers
#   UI         the screens
#   App        start-up, the menu-bar item and the windows' owner
#
# The screen-saver module stands beside App: it may use Platform and the header-only helpers of
# Utilities it shares with the application, nothing above.
#
# Usage: scripts/check-floors.sh [source root]   (exits 1 and lists every include that goes up)
set -euo pipefail
usage() { sed -n '2,/^set /{/^#/{s/^# \{0,1\}//;p}}' "$0"; } # the comment above
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
  -*) echo "check-floors.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
esac
if (( $# > 1 )); then echo "check-floors.sh: one source root at most" >&2; usage >&2; exit 2; fi
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
order="Platform Models Utilities Media Services UI App"

# One pass over every include line: "path:line:#include "X/...""; awk compares the floors.
cd "$root"
dirs=()
for d in Corvana CorvanaScreensaver; do [[ -d $d ]] && dirs+=("$d"); done
set +e
grep -rHn --include='*.h' --include='*.cpp' -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "${dirs[@]}" |
awk -v order="$order" '
  BEGIN { n = split(order, f, " "); for (i = 1; i <= n; i++) rank[f[i]] = i; bad = 0 }
  {
    file = $0; sub(/:[0-9]+:.*/, "", file)
    target = $0; sub(/^[^"]*"/, "", target); sub(/".*/, "", target)
    floor = target; if (!sub(/\/.*/, "", floor)) next        # a file of the same folder
    if (!(floor in rank)) next                                # not one of ours
    split(file, part, "/")
    if (part[1] == "CorvanaScreensaver") own = rank["Utilities"]
    else if (part[2] in rank) own = rank[part[2]]
    else next
    if (rank[floor] > own) { print file ": includes \"" target "\" (" floor " is above this floor)"; bad = 1 }
  }
  END { exit bad }'
status=$?
set -e
if (( status )); then
  echo "check-floors: includes go up a floor; move the shared piece down or pass a callback up." >&2
else
  echo "check-floors: every include stays on its floor or goes down."
fi
exit $status
