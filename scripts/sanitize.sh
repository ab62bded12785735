#!/usr/bin/env bash
# Builds the application, the screen saver, their module and every test program under
# AddressSanitizer and UndefinedBehaviorSanitizer (scripts/build.sh --sanitize, in build-asan/) and
# runs the tests in the headless session. The tests start the real programs too: every report of a
# sanitizer, from any process of the run, is written to a folder of its own (build-asan/sanitizer-logs)
# and makes the run fail, whatever the test itself saw. Outside code's own faults are suppressed in
# scripts/sanitizers/ (each with the reason); our code is never suppressed there.
# Usage: scripts/sanitize.sh [--thread] [--core | --start | --all] [ctest arguments...]
#   --all (default): every test, the core ones in parallel, then the window tests one at a time
#   --core:  the core tests and the application's start and main road (what CI runs)
#   --start: the application's start and main road only
#   --thread: ThreadSanitizer instead (build-tsan/): the application's start and main road
#   ctest arguments: as for scripts/run-tests.sh (its options, and anything after "--" as it is)
# CORVANA_JOBS and CORVANA_TEST_JOBS as for scripts/build.sh and scripts/run-tests.sh.
set -uo pipefail
usage() { sed -n '2,/^set /{/^#/{s/^# \{0,1\}//;p}}' "$0"; } # the comment above
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/ctest-options.sh"
kind=address; scope=all; args=()
while (( $# )); do
  case "$1" in
    -h|--help) usage; exit 0 ;;
    --thread) kind=thread; shift; continue ;;
    --core) scope=core; shift; continue ;;
    --start) scope=start; shift; continue ;;
    --all) scope=all; shift; continue ;;
    --) shift; args+=("$@"); break ;;
  esac
  words=$(ctest_option_words "$1")
  if (( words == 0 || $# < words )); then
    echo "sanitize.sh: unknown argument $1" >&2; usage >&2; exit 2
  fi
  args+=("${@:1:words}")
  shift "$words"
done
# The tests of the application as a user starts it: its start, and its main road (a video with rain
# and an animated page on two monitors, pause, Stop, another wallpaper, quit).
start_tests='^AppLaunch\.OpensTheMainWindowAndQuitsCleanlyOnSigterm$|^AppLaunch\.PlaysAVideoWithAPageOnTwoMonitorsAndQuits|^Shell\.MainRoad'
if [ "$kind" = thread ]; then
  scope=start
  build=${CORVANA_SANITIZE_BUILD_DIR:-$root/build-tsan}
  "$root/scripts/build.sh" --tests --sanitize=thread corvana corvana-screensaver corvana_webengine guitests_app || exit 1
else
  build=${CORVANA_SANITIZE_BUILD_DIR:-$root/build-asan}
  targets=()
  # Only what the chosen tests need: the programs, and the core or the application's test programs.
  [ "$scope" = core ] && targets=(corvana corvana-screensaver corvana_webengine guitests_app plasma-shell-standin)
  if [ "$scope" = core ]; then
    for f in "$root"/tests/*/; do
      area=$(basename "$f")
      case "$area" in support|mains|fuzz|helpers|scripts) continue ;; esac
      ls "$f"*.cpp >/dev/null 2>&1 && targets+=("tests_${area,,}")
    done
  fi
  [ "$scope" = start ] && targets=(corvana corvana-screensaver corvana_webengine guitests_app)
  "$root/scripts/build.sh" --tests --sanitize "${targets[@]}" || exit 1
fi

logs=$build/sanitizer-logs
rm -rf "$logs"
mkdir -p "$logs"
supp=$root/scripts/sanitizers
# Every process reports to the folder (a file per process, named by its id) and goes on where the
# sanitizer can go on, so one run lists every finding. ASan ends a process at its first fault.
# detect_leaks=0: leak checking at each process's end found nothing at a start without pages; with
# pages every leak reported was the web engine's or fontconfig's (Chromium's objects left at exit),
# and a suppression by library would also hide a leak of ours made under the engine's callbacks.
# ASAN_EXTRA_OPTIONS=detect_leaks=1 turns it on for a run.
# new_delete_type_mismatch=0: the web engine (libQt6WebEngineCore, not built with the sanitizer)
# deletes an object of its own through a base of another size whenever a page goes (its frames
# only, from WebContentsAdapter's destructor); this runtime cannot suppress that report by library,
# so the check is off for every process (scripts/sanitizers/asan.supp says more).
export ASAN_OPTIONS="log_path=$logs/asan:detect_leaks=0:suppressions=$supp/asan.supp:new_delete_type_mismatch=0:detect_stack_use_after_return=0:handle_segv=1:allow_user_segv_handler=1:abort_on_error=0${ASAN_EXTRA_OPTIONS:+:$ASAN_EXTRA_OPTIONS}"
export UBSAN_OPTIONS="log_path=$logs/ubsan:print_stacktrace=1:halt_on_error=0:suppressions=$supp/ubsan.supp${UBSAN_EXTRA_OPTIONS:+:$UBSAN_EXTRA_OPTIONS}"
# ThreadSanitizer sees only what was built with it: Qt's own locks (its event queue, a queued call
# from another thread) are not, so a value handed over through them reads as a race. Its reports
# are listed for reading, one by one; the tests judge the program by its behaviour (exitcode=0).
export TSAN_OPTIONS="log_path=$logs/tsan:halt_on_error=0:exitcode=0:second_deadlock_stack=1:suppressions=$supp/tsan.supp${TSAN_EXTRA_OPTIONS:+:$TSAN_EXTRA_OPTIONS}"

cd "$build"
status=0
case "$scope" in
  start)
    "$root/scripts/headless.sh" ctest --output-on-failure --timeout 900 -j 1 -R "$start_tests" "${args[@]}" || status=1 ;;
  core)
    "$root/scripts/headless.sh" bash -c '
      status=0
      ctest --output-on-failure --timeout 900 -j "${CORVANA_TEST_JOBS:-$(nproc)}" -L core --repeat until-pass:2 "${@:2}" || status=1
      ctest --output-on-failure --timeout 900 -j 1 -R "$1" --repeat until-pass:2 "${@:2}" || status=1
      exit $status' sanitize "$start_tests" "${args[@]}" || status=1 ;;
  all)
    "$root/scripts/headless.sh" bash -c '
      status=0
      ctest --output-on-failure --timeout 900 -j "${CORVANA_TEST_JOBS:-$(nproc)}" -L core --repeat until-pass:2 "$@" || status=1
      ctest --output-on-failure --timeout 1800 -j 1 -L gui --repeat until-pass:2 "$@" || status=1
      exit $status' sanitize "${args[@]}" || status=1 ;;
esac

reports=$(find "$logs" -type f -size +0 | sort)
if [ -n "$reports" ]; then
  echo "sanitize.sh: the sanitizers reported in $(echo "$reports" | wc -l) process(es):" >&2
  for r in $reports; do
    echo "==== $r" >&2
    head -n 60 "$r" >&2
  done
  status=1
else
  echo "sanitize.sh: no sanitizer reports"
fi
exit $status
