#!/usr/bin/env bash
# One window per user session on Linux: on a private X server and session bus, a second start of
# the program shows the running window and ends at once with 0; once the first window is gone, a
# new start runs again. The screen is 700 pixels high, so the window's first size is cut to it.
#   single_instance_test.sh TARNWICK
set -euo pipefail
program=$1
for tool in xvfb-run dbus-run-session xwininfo; do
  command -v "$tool" >/dev/null || { echo "skipped: no $tool"; exit 77; }
done
if [[ -z ${TARNWICK_SINGLE_INSTANCE_INNER:-} ]]; then
  export TARNWICK_SINGLE_INSTANCE_INNER=1
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1024x700x24" "$0" "$@"
fi

home=$(mktemp -d)
trap 'kill $first 2>/dev/null || true; rm -rf "$home"' EXIT
export HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache
export TARNWICK_SERVICE_ROOT=http://127.0.0.1:9

windows() { xwininfo -root -tree | grep -c '("com.brivane.velloro"' || true; }
wait_windows() {
  for _ in $(seq 200); do [[ $(windows) == "$1" ]] && return 0; sleep 0.1; done
  return 1
}

"$program" &
first=$!
wait_windows 1 || { echo "FAILED: the first window did not open"; exit 1; }
size() { xwininfo -root -tree | grep '("com.brivane.velloro"' | grep -o '[0-9]*x[0-9]*+' | head -1; }
for _ in $(seq 100); do [[ $(size) == 480x700+ ]] && break; sleep 0.1; done
size=$(size)
[[ $size == 480x700+ ]] || { echo "FAILED: first size $size, not 480x700 (the screen's height)"; exit 1; }
echo "ok: the first size fits the screen"

start=$(date +%s)
if ! timeout 20 "$program"; then echo "FAILED: the second start did not end with 0"; exit 1; fi
echo "ok: the second start ended after $(($(date +%s) - start)) s"
kill -0 $first || { echo "FAILED: the first program ended"; exit 1; }
[[ $(windows) == 1 ]] || { echo "FAILED: $(windows) windows"; exit 1; }
echo "ok: still one window"

kill $first
wait $first || true
"$program" &
first=$!
wait_windows 1 || { echo "FAILED: a start after the first ended opened no window"; exit 1; }
echo "ok: a new start runs once the first is gone"
