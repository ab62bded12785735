# shellcheck shell=bash
# Sourced by scripts/run-tests.sh and scripts/sanitize.sh, which hand these options of ctest on to
# it: the ones that choose the tests and shape what they print. Any other option of ctest goes
# after "--", as it is.
# ctest_option_words ARG: how many words the option ARG takes with its value (1 or 2); 0 when it
# is not one of them.
ctest_option_words() {
  case "$1" in
    -R|--tests-regex|-E|--exclude-regex|-L|--label-regex|-LE|--label-exclude|-I|--tests-information|\
    -FA|--fixture-exclude-any|-FS|--fixture-exclude-setup|-FC|--fixture-exclude-cleanup|\
    -j|--parallel|--repeat|--timeout|-O|--output-log|--output-junit) echo 2 ;;
    -V|--verbose|-VV|--extra-verbose|-Q|--quiet|-N|--show-only|--show-only=*|-U|--union|\
    --output-on-failure|--stop-on-failure|--rerun-failed|--schedule-random|--progress|--no-tests=*|\
    -j[0-9]*) echo 1 ;;
    *) echo 0 ;;
  esac
}
