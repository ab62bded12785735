#!/usr/bin/env bash
# Runs a command in a private desktop session: a fresh HOME and XDG folders, Xvfb on a free
# display, openbox, a private session bus with an unlocked gnome-keyring, software OpenGL and
# Qt WebEngine settings for running as root. Stops only what it started.
# Usage: scripts/headless.sh COMMAND [ARGS...]   (the arguments after COMMAND are the command's own)
set -uo pipefail
usage() { sed -n '2,/^set /{/^#/{s/^# \{0,1\}//;p}}' "$0"; } # the comment above
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
  "") echo "headless.sh: no command to run" >&2; usage >&2; exit 2 ;;
  -*) echo "headless.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
esac
if [[ -z "${CORVANA_HEADLESS_INNER:-}" ]]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/corvana-headless.XXXXXX")
  mkdir -m 700 -p "$work/home" "$work/run"
  mkdir -p "$work/home/.local/share" "$work/home/.config" "$work/home/.cache"
  status=0
  env CORVANA_HEADLESS_INNER=1 CORVANA_HEADLESS_WORK="$work" HOME="$work/home" \
    XDG_RUNTIME_DIR="$work/run" XDG_DATA_HOME="$work/home/.local/share" \
    XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache" \
    dbus-run-session -- "$0" "$@" || status=$?
  rm -rf "$work"
  exit $status
fi

pids=()
cleanup() {
  for ((i=${#pids[@]}-1; i>=0; i--)); do kill "${pids[i]}" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
}
trap cleanup EXIT

# Secrets: an empty stdin would leave the keyring locked; a newline unlocks it.
eval "$(echo | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
[[ -n "${GNOME_KEYRING_CONTROL:-}" ]] && export GNOME_KEYRING_CONTROL || true

# X server on a display number it picks itself; -noreset keeps monitors set with xrandr. On a
# loaded machine it may take many seconds to come up: the wait is generous.
fifo="$CORVANA_HEADLESS_WORK/xvfb.fd"; mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 "${CORVANA_SCREEN:-1920x1080x24}" -nolisten tcp -noreset 3>"$fifo" >/dev/null 2>&1 &
pids+=($!)
read -r -t 60 display_number <"$fifo" || { echo "headless: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display_number"

# The window manager, started again if it ends while the session runs (a window test that loses
# it would take every later test down with it); the restart is said on stderr, with the last lines
# the window manager wrote (its own log, kept in the session's folder while it runs).
wm_log="$CORVANA_HEADLESS_WORK/openbox.log"
(
  wm=""
  trap '[[ -n "$wm" ]] && kill "$wm" 2>/dev/null; exit 0' TERM
  while :; do
    : >"$wm_log"
    openbox --sm-disable >>"$wm_log" 2>&1 &
    wm=$!
    wait "$wm"; wm_status=$?
    echo "headless: the window manager ended (status $wm_status); starting it again; its last words:" >&2
    tail -n 40 "$wm_log" | sed 's/^/headless:   /' >&2
    sleep 0.5
  done
) &
pids+=($!)
for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.05; done

export QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1 QTWEBENGINE_DISABLE_SANDBOX=1
export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:---disable-gpu-shader-disk-cache}"
export NO_AT_BRIDGE=1
"$@"
