#!/usr/bin/env bash
# A picture of Tarnwick.exe's runtime-missing question, drawn by Wine on a private X server in a
# prefix of its own (with the test prefixes' CJK font substitutes), to be looked at by eye:
#   message_box_screenshot.sh WINE_RUN PREFIX TARNWICK_EXE OUT.png
set -euo pipefail
wine_run=$1
prefix=$(realpath -m "$2")
exe=$(realpath "$3")
out=$(realpath -m "$4")
if [[ -z ${DISPLAY:-} ]]; then
  exec xvfb-run -a -s "-screen 0 800x600x24" "$0" "$@"
fi
folder=$(mktemp -d)
trap 'WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true; rm -rf "$folder"' EXIT
# The program alone, without WebView2Loader.dll... and with the real loader, which finds no runtime.
cp "$exe" "$(dirname "$exe")/WebView2Loader.dll" "$folder/"
TARNWICK_WINE_GRAPHICS=x11 "$wine_run" "$prefix" "$folder/Tarnwick.exe" &
for _ in $(seq 100); do
  xwininfo -root -tree 2>/dev/null | grep -q '"Tarnwick"' && break
  sleep 0.2
done
sleep 1
mkdir -p "$(dirname "$out")"
import -window root "$out"
echo "message box picture: $out"
