#!/usr/bin/env bash
# Installs what is missing, builds the application and starts it on the current X display.
# Run through sudo, it installs with root's rights, then builds and starts the application as the
# user who typed sudo, on their display and with their home (the application does not run as root).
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
# Through sudo: the rest runs as the user who typed it, in their own session. sudo keeps little of
# their environment: their display, its key, and their session's folder and bus are passed on.
as_user=()
if (( EUID == 0 )) && [[ -n "${SUDO_USER:-}" && "$SUDO_USER" != root ]]; then
  uid=$(id -u "$SUDO_USER")
  session=()
  if [[ -d /run/user/$uid ]]; then
    session+=("XDG_RUNTIME_DIR=/run/user/$uid")
    [[ -S /run/user/$uid/bus ]] && session+=("DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/$uid/bus")
  fi
  as_user=(sudo -u "$SUDO_USER" -H env "DISPLAY=$DISPLAY" ${XAUTHORITY:+"XAUTHORITY=$XAUTHORITY"} "${session[@]}"
           ${CORVANA_BUILD_DIR:+"CORVANA_BUILD_DIR=$CORVANA_BUILD_DIR"} ${CORVANA_JOBS:+"CORVANA_JOBS=$CORVANA_JOBS"})
  build=${CORVANA_BUILD_DIR:-$root/build}
  if ! "${as_user[@]}" sh -c 'test -w "$1" && { test ! -e "$2" || test -w "$2"; }' run-app "$root" "$build"; then
    echo "run-app.sh: $SUDO_USER cannot write to $root or $build: clone the project into a folder of" >&2
    echo "  theirs (or give them that folder) and run this again" >&2
    exit 1
  fi
fi
"${as_user[@]}" "$root/scripts/build.sh"
exec "${as_user[@]}" "${CORVANA_BUILD_DIR:-$root/build}/bin/corvana" "$@"
