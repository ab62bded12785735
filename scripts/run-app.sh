#!/usr/bin/env bash
# Installs what is missing, builds the application and starts it on the current X display.
# Usage: scripts/run-app.sh [-- program arguments...]   (e.g. -- -style fusion, for Qt)
set -euo pipefail
usage() { sed -n '2,/^set /{/^#/{s/^# \{0,1\}//;p}}' "$0"; } # the comment above
case "${1:-}" in
  "") ;;
  --) shift ;;
  -h|--help) usage; exit 0 ;;
  *) echo "run-app.sh: unknown argument $1 (the program's own come after --)" >&2; usage >&2; exit 2 ;;
esac
# Said before anything is installed or built: without a display there is nothing to start.
if [[ -z "${DISPLAY:-}" ]]; then
  echo "Corvana needs an X11 session: run this from a desktop terminal, or start one with" >&2
  echo "  scripts/headless.sh build/bin/corvana   (a private Xvfb display, for trying it out)" >&2
  exit 1
fi
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" build
"$root/scripts/build.sh"
exec "${CORVANA_BUILD_DIR:-$root/build}/bin/corvana" "$@"
