#!/usr/bin/env bash
# The private session waits for an X server that is slow to come up, as one is on a loaded machine:
# a server that starts 25 s late still gets the command run against it.
set -euo pipefail
script=$1
real=$(command -v Xvfb)
shim=$(mktemp -d)
trap 'rm -rf "$shim"' EXIT
printf '#!/bin/sh\nsleep 25\nexec "%s" "$@"\n' "$real" >"$shim/Xvfb"
chmod +x "$shim/Xvfb"
# A session of its own, also when this runs inside one.
if ! out=$(env -u CORVANA_HEADLESS_INNER -u CORVANA_HEADLESS_WORK -u DISPLAY PATH="$shim:$PATH" \
           "$script" sh -c 'xprop -root >/dev/null && echo "reached $DISPLAY"' 2>&1); then
  echo "FAIL: the session did not start: $out"; exit 1
fi
grep -q '^reached :' <<<"$out" || { echo "FAIL: the command did not reach the X server: $out"; exit 1; }
echo "headless session: a slow X server is waited for"
