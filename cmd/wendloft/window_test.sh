#!/usr/bin/env bash
# The desktop program under Xvfb, read with xwininfo: in demo mode and on a fresh data folder
# it maps one 1200 × 760 window named "Wendloft"; started with --background it maps none.
# Usage: window_test.sh <wendloft>. Each run is in a network namespace of its own (only
# loopback), so the node reaches nothing outside this machine.
set -euo pipefail
exe="$1"

if [ -z "${WL_WINDOW_TEST_INSIDE:-}" ]; then
  if ! unshare --map-root-user --net true 2>/dev/null; then
    echo "no private network namespace here: skipped"
    exit 0
  fi
  exec env WL_WINDOW_TEST_INSIDE=1 unshare --map-root-user --net /bin/sh -c \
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

# Starts the program in fresh folders with the given environment and arguments; waits (at
# most 60 s) until it says it serves.
start() {
  local name="$1"; shift
  rm -rf "$work/$name"; mkdir -p "$work/$name/run"; chmod 700 "$work/$name/run"
  env -u DBUS_SESSION_BUS_ADDRESS HOME="$work/$name" XDG_CONFIG_HOME="$work/$name/config" \
    XDG_CACHE_HOME="$work/$name/cache" XDG_DATA_HOME="$work/$name/data" XDG_RUNTIME_DIR="$work/$name/run" \
    QT_QPA_PLATFORM=xcb "$@" > "$work/out" 2>&1 &
  pid=$!
  for _ in $(seq 600); do
    grep -q " on port " "$work/out" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || fail "$name: the program ended"
    sleep 0.1
  done
  fail "$name: the program did not start"
}

stop() {
  kill -TERM "$pid"; wait "$pid" || fail "the program ended badly"; pid=""
}

# The mapped "Wendloft" window's geometry as "<w>x<h>", waiting at most 30 s for it.
mapped() {
  for _ in $(seq 300); do
    local info
    if info="$(xwininfo -name Wendloft 2>/dev/null)" && grep -q "IsViewable" <<<"$info"; then
      echo "$(awk '/Width:/ {print $2}' <<<"$info")x$(awk '/Height:/ {print $2}' <<<"$info")"
      return 0
    fi
    sleep 0.1
  done
  return 1
}

start demo env WEND_DEMO=1 "$exe"
size="$(mapped)" || fail "demo: no Wendloft window mapped"
[ "$size" = "1200x760" ] || fail "demo: the window is $size"
stop

start background env WEND_DEMO=1 "$exe" --background
# It says it serves once its windows are made: a hidden one was never shown.
if info="$(xwininfo -name Wendloft 2>/dev/null)" && grep -q "IsViewable" <<<"$info"; then
  fail "background: a Wendloft window is mapped"
fi
stop

start node "$exe"
size="$(mapped)" || fail "node: no Wendloft window mapped"
[ "$size" = "1200x760" ] || fail "node: the window is $size"
stop
echo "ok"
