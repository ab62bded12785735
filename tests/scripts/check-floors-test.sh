#!/usr/bin/env bash
# The floors script passes on a tree whose includes go down, and fails on one planted upward include.
set -euo pipefail
script=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/Corvana/Models" "$tree/Corvana/Services" "$tree/Corvana/Platform" "$tree/CorvanaScreensaver"
printf '#pragma once\n#include "Platform/Base.h"\n#include "Same.h"\n#include <QString>\n' >"$tree/Corvana/Models/Thing.h"
printf '#include "Models/Thing.h"\n#include "Platform/Base.h"\n' >"$tree/Corvana/Services/User.cpp"
printf '#pragma once\n' >"$tree/Corvana/Platform/Base.h"
printf '#include "Platform/Base.h"\n' >"$tree/CorvanaScreensaver/main.cpp"
"$script" "$tree" >/dev/null || { echo "FAIL: a clean tree was refused"; exit 1; }

printf '#include "Services/User.h"\n' >>"$tree/Corvana/Models/Thing.h"
if out=$("$script" "$tree" 2>&1); then
  echo "FAIL: an upward include from Models to Services passed"; exit 1
fi
grep -q 'Corvana/Models/Thing.h: includes "Services/User.h"' <<<"$out" || { echo "FAIL: not named: $out"; exit 1; }

sed -i '$d' "$tree/Corvana/Models/Thing.h"
printf '#  include "UI/Window.h"\n' >>"$tree/CorvanaScreensaver/main.cpp"
if "$script" "$tree" >/dev/null 2>&1; then
  echo "FAIL: the screen-saver module reached the screens"; exit 1
fi
echo "floors script: clean tree passes, planted upward includes fail"
