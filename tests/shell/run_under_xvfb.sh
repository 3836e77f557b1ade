#!/bin/sh
# Runs a window test program on a private X server. Exits 77 (ctest: skipped) when xvfb-run or
# WebKitWebDriver is not installed.
for tool in xvfb-run WebKitWebDriver; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "$tool not found: window test skipped"
    exit 77
  fi
done
exec xvfb-run -a -s "-screen 0 1024x900x24" "$@"
