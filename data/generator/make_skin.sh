#!/usr/bin/env bash
# Draws the skin images, display.dis and the status bitmaps into data/.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
g++ -std=c++20 -O1 -fPIC "$here/draw_skin.cpp" -o "$tmp/draw_skin" \
  $(pkg-config --cflags --libs Qt6Gui)
"$tmp/draw_skin" "$here/.."
