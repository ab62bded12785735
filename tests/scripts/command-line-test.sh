#!/usr/bin/env bash
# Every script of scripts/ and bench/ answers --help and -h with its usage (status 0) and an unknown
# argument with its usage on stderr and a failure, and does nothing else; the arguments each one
# documents still reach what they are for. Runs in a sandbox: stand-ins for every program the
# scripts set to work (package tools, build tools, the X server, the session bus, the program
# itself) come first on PATH and only write their name and arguments to a log.
set -uo pipefail
root=$1
sandbox=$(mktemp -d)
trap 'rm -rf "$sandbox"' EXIT
calls=$sandbox/calls
mkdir -p "$sandbox/stubs" "$sandbox/home" "$sandbox/tmp" "$sandbox/build/bin" "$sandbox/fuzz/fuzz" "$sandbox/asan"
stub() { printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$(basename "$1")" "$calls" >"$1"; chmod +x "$1"; }
for program in apt-get sudo dpkg-query cmake ninja ctest clang clang++ ccache Xvfb dbus-run-session \
               gnome-keyring-daemon openbox xprop xrandr taskset; do
  stub "$sandbox/stubs/$program"
done
stub "$sandbox/build/bin/corvana"
stub "$sandbox/fuzz/fuzz/fuzz_gif_decoder"

# Every script is in the tables below: a new one is checked as well.
scripts=(scripts/build.sh scripts/check-floors.sh scripts/fuzz.sh scripts/headless.sh scripts/install-deps.sh
         scripts/run-app.sh scripts/run-tests.sh scripts/sanitize.sh bench/soak-side-by-side.sh)
failed=0
fail() { echo "FAIL: $*"; failed=1; }
for f in "$root"/scripts/*.sh "$root"/bench/*.sh; do
  [[ " ${scripts[*]} " == *" ${f#"$root"/} "* ]] || fail "${f#"$root"/} is not checked here"
done

# Runs a script in the sandbox (on display :97 unless NO_DISPLAY is set); sets status, out, err and
# ran (the first lines of the stand-ins' log).
run() {
  local script=$1; shift
  local display=(DISPLAY=:97)
  [[ -n ${NO_DISPLAY:-} ]] && display=(-u DISPLAY)
  : >"$calls"
  env -u CORVANA_HEADLESS_INNER -u CORVANA_HEADLESS_WORK "${display[@]}" PATH="$sandbox/stubs:$PATH" \
    HOME="$sandbox/home" TMPDIR="$sandbox/tmp" CORVANA_BUILD_DIR="$sandbox/build" \
    CORVANA_FUZZ_BUILD_DIR="$sandbox/fuzz" CORVANA_SANITIZE_BUILD_DIR="$sandbox/asan" \
    timeout -k 5 120 "$root/$script" "$@" >"$sandbox/out" 2>"$sandbox/err"
  status=$?
  out=$(<"$sandbox/out"); err=$(<"$sandbox/err"); ran=$(head -n 3 "$calls")
}

# Help and unknown arguments: usage, the right status, nothing set to work. A script's own
# documented words are not options: the unknown words are those it has no use for.
declare -A unknown_words=(
  [scripts/install-deps.sh]="everything"
  [scripts/fuzz.sh]="soon"
  [scripts/run-app.sh]="now"
  [scripts/run-tests.sh]="quickly"
  [scripts/check-floors.sh]="one two"
)
for script in "${scripts[@]}"; do
  for help in --help -h; do
    run "$script" "$help"
    [[ $status == 0 ]] || fail "$script $help: status $status"
    [[ $out == *Usage:* ]] || fail "$script $help: no usage on stdout: $out"
    [[ -z $ran ]] || fail "$script $help set to work: $ran"
  done
  for word in --no-such-option -Z ${unknown_words[$script]:+"${unknown_words[$script]}"}; do
    # shellcheck disable=SC2086 # "one two": two arguments
    run "$script" $word
    [[ $status != 0 && $status != 124 ]] || fail "$script $word: status $status"
    [[ $err == *Usage:* ]] || fail "$script $word: no usage on stderr: $err"
    [[ -z $out ]] || fail "$script $word wrote to stdout: $out"
    [[ -z $ran ]] || fail "$script $word set to work: $ran"
  done
done

# Without a display the program is not installed, built or started: the script says so first.
NO_DISPLAY=1 run scripts/run-app.sh
[[ $status != 0 && $err == *"needs an X11 session"* ]] || fail "run-app.sh without a display: status $status: $err"
[[ -z $ran ]] || fail "run-app.sh without a display set to work: $ran"

# Through sudo, run-app.sh installs with root's rights, then builds and starts the program as the
# user who typed sudo, on the same display (the program does not run as root).
if (( EUID == 0 )); then
  SUDO_USER=nobody run scripts/run-app.sh -- -style fusion
  as_nobody="sudo -u nobody -H env DISPLAY=:97"
  grep -q '^apt-get install' "$calls" || fail "run-app.sh through sudo did not install as root: $(cat "$calls")"
  grep -q "^$as_nobody .*/scripts/build.sh\$" "$calls" || fail "run-app.sh through sudo did not build as the user: $(cat "$calls")"
  grep -q "^$as_nobody .*/bin/corvana -style fusion\$" "$calls" || fail "run-app.sh through sudo did not start the program as the user: $(cat "$calls")"
  ! grep -q '^corvana' "$calls" || fail "run-app.sh through sudo started the program as root: $(cat "$calls")"
fi

# What each script documents still goes through (CI's run-tests.sh without arguments too): the log
# shows the arguments where they belong.
uses=(
  "scripts/build.sh|--tests corvana tests_platform|--target corvana tests_platform"
  "scripts/run-tests.sh||exit \$status run-tests"
  "scripts/run-tests.sh|-R ^Shell\\. --output-on-failure|-R ^Shell\\. --output-on-failure"
  "scripts/run-tests.sh|-- --schedule-random|run-tests --schedule-random"
  "scripts/sanitize.sh|--core -E Slow -VV|MainRoad -E Slow -VV"
  "scripts/headless.sh|ctest -R Foo --no-tests=error|headless.sh ctest -R Foo --no-tests=error"
  "scripts/install-deps.sh|test|apt-get install"
  "scripts/fuzz.sh|0 gif_decoder|fuzz_gif_decoder -runs=0"
  "scripts/run-app.sh|-- -style fusion|corvana -style fusion"
  "bench/soak-side-by-side.sh|/other/bin 5 1|taskset -c 6-7"
)
for use in "${uses[@]}"; do
  IFS='|' read -r script args expected <<<"$use"
  # shellcheck disable=SC2086 # the arguments as a user types them
  run "$script" $args
  [[ $err != *Usage:* ]] || fail "$script $args was refused: $err"
  grep -qF -- "$expected" "$calls" || fail "$script $args: \"$expected\" not in what ran: $(cat "$calls")"
done

(( failed )) && exit 1
echo "scripts: --help and unknown arguments print the usage and set nothing to work; documented arguments go through"
