#!/usr/bin/env bash
# Installs what is missing, builds the application and starts it on the current X display.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" build
"$root/scripts/build.sh"
if [[ -z "${DISPLAY:-}" ]]; then
  echo "Corvana needs an X11 session: run this from a desktop terminal, or start one with" >&2
  echo "  scripts/headless.sh build/bin/corvana   (a private Xvfb display, for trying it out)" >&2
  exit 1
fi
exec "${CORVANA_BUILD_DIR:-$root/build}/bin/corvana" "$@"
