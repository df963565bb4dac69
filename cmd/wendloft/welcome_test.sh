#!/usr/bin/env bash
# The first-run wizard of the real program under Xvfb: a demo start on a fresh data folder
# shows it (its log says so and prefs.json holds "welcomed": false); clicking through to "Get
# Started" stores "welcomed": true, and the next start shows no wizard.
# Usage: welcome_test.sh <wendloft> <x_click>. Each run is in a network namespace of its own.
set -euo pipefail
exe="$1"
click="$2"

if [ -z "${WL_WELCOME_TEST_INSIDE:-}" ]; then
  if ! unshare --map-root-user --net true 2>/dev/null; then
    echo "no private network namespace here: skipped"
    exit 0
  fi
  exec env WL_WELCOME_TEST_INSIDE=1 unshare --map-root-user --net /bin/sh -c \
    'PATH=$PATH:/usr/sbin:/sbin; ip link set lo up && exec xvfb-run -a -s "-screen 0 1400x900x24 -nolisten tcp" "$@"' \
    sh "$0" "$@"
fi

work="$(mktemp -d)"
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*"; [ -f "$work/out" ] && cat "$work/out"; exit 1; }

# One folder for both starts; no session bus (libdbus would launch one through X).
fenv=(DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" HOME="$work/home" XDG_CONFIG_HOME="$work/home/config"
  XDG_CACHE_HOME="$work/home/cache" XDG_DATA_HOME="$work/home/data" XDG_STATE_HOME="$work/home/state"
  XDG_RUNTIME_DIR="$work/home/run" ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" QT_QPA_PLATFORM=xcb
  QT_QUICK_BACKEND=software WEND_DEMO=1)
mkdir -p "$work/home/run"; chmod 700 "$work/home/run"
prefs="$work/home/data/Wendloft/prefs.json"
log="$work/home/state/Wendloft/logs/wendloft.log"

# Starts the program; waits (at most 60 s) until it serves and its window is viewable.
start() {
  env "${fenv[@]}" "$exe" > "$work/out" 2>&1 &
  pid=$!
  for _ in $(seq 600); do
    grep -q " on port " "$work/out" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || fail "the program ended"
    sleep 0.1
  done
  grep -q " on port " "$work/out" || fail "the program did not start"
  for _ in $(seq 300); do
    xwininfo -name Wendloft 2>/dev/null | grep -q IsViewable && return 0
    sleep 0.1
  done
  fail "no Wendloft window"
}

stop() {
  local rc=0
  kill -TERM "$pid"; wait "$pid" || rc=$?
  pid=""
  [ "$rc" = 0 ] || fail "the program ended with $rc"
}

welcomed() { grep -o '"welcomed": *[a-z]*' "$prefs" | sed 's/.*: *//'; }

start
[ "$(welcomed)" = "false" ] || fail "a first start stored welcomed $(welcomed)"
grep -q "first-run wizard" "$log" || fail "the first start shows no wizard"
# Next, Next, Get Started: the primary button at the right of the bottom bar, until stored.
for _ in $(seq 40); do
  [ "$(welcomed)" = "true" ] && break
  "$click" Wendloft -80 -44 || fail "no window to click"
  sleep 0.5
done
[ "$(welcomed)" = "true" ] || fail "Get Started stored nothing"
stop

: > "$log"
start
[ "$(welcomed)" = "true" ] || fail "the next start stored welcomed $(welcomed)"
grep -q "first-run wizard" "$log" && fail "the next start shows the wizard again"
stop
echo "ok"
