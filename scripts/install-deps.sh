#!/usr/bin/env bash
# Installs the Debian packages of scripts/packages.txt that are missing. Idempotent.
# Usage: scripts/install-deps.sh [build|test]   (test installs both sets)
set -euo pipefail
usage() { sed -n '2,/^set /{/^#/{s/^# \{0,1\}//;p}}' "$0"; } # the comment above
case "$#:${1:-}" in
  0:|1:build|1:test) ;;
  1:-h|1:--help) usage; exit 0 ;;
  *) echo "install-deps.sh: unknown argument(s): $*" >&2; usage >&2; exit 2 ;;
esac
here=$(cd "$(dirname "$0")" && pwd)
set_name=${1:-build}
wanted=()
while read -r kind pkg; do
  [[ -z "${kind}" || "${kind}" == \#* ]] && continue
  if [[ "$kind" == build || "$set_name" == test ]]; then wanted+=("$pkg"); fi
done < "$here/packages.txt"

missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
if [[ ${#missing[@]} -eq 0 ]]; then
  echo "install-deps: all ${#wanted[@]} packages present"
  exit 0
fi

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "install-deps: done"
