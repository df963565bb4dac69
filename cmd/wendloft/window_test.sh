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

# The environment of the named run's folders, in the array fenv. No session bus: without an
# address libdbus would launch one through X. Leak checks stay with the program's offscreen
# tests: the X drivers Qt loads here and unloads leave allocations no stack can name.
folders() {
  local name="$1"
  fenv=(DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" HOME="$work/$name" XDG_CONFIG_HOME="$work/$name/config"
    XDG_CACHE_HOME="$work/$name/cache" XDG_DATA_HOME="$work/$name/data" XDG_RUNTIME_DIR="$work/$name/run"
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" QT_QPA_PLATFORM=xcb)
}

# Starts the program in fresh folders with the given environment and arguments; waits (at
# most 60 s) until it says it serves.
start() {
  local name="$1"; shift
  rm -rf "$work/$name"; mkdir -p "$work/$name/run"; chmod 700 "$work/$name/run"
  folders "$name"
  env "${fenv[@]}" "$@" > "$work/out" 2>&1 &
  pid=$!
  for _ in $(seq 600); do
    grep -q " on port " "$work/out" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || fail "$name: the program ended"
    sleep 0.1
  done
  fail "$name: the program did not start"
}

stop() {
  local rc=0
  kill -TERM "$pid"; wait "$pid" || rc=$?
  pid=""
  [ "$rc" = 0 ] || fail "the program ended with $rc"
}

# A second start in the named run's folders, handing its arguments to the first; it must end
# with status 0 within 60 s.
again() {
  local name="$1"; shift
  folders "$name"
  local rc=0
  env "${fenv[@]}" timeout 60 "$@" >> "$work/again" 2>&1 || rc=$?
  [ "$rc" = 0 ] || fail "$name: the second start $* ended with $rc: $(cat "$work/again")"
}

# The xwininfo of the first viewable window with the title (Qt keeps hidden helper windows
# under the application's name); fails when none is viewable.
viewable() {
  local id info
  for id in $(xwininfo -root -tree 2>/dev/null | awk -v t=" \"$1\": " 'index($0, t) {print $1}'); do
    if info="$(xwininfo -id "$id" 2>/dev/null)" && grep -q "IsViewable" <<<"$info"; then
      echo "$info"
      return 0
    fi
  done
  return 1
}

# The mapped window's geometry as "<w>x<h>" (the window named "Wendloft" unless given),
# waiting at most 30 s for it.
mapped() {
  local title="${1:-Wendloft}"
  for _ in $(seq 300); do
    local info
    if info="$(viewable "$title")"; then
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
# A second start with "--command=new" opens the add window in the first.
viewable "New Download" >/dev/null && fail "demo: the add window shows before it was asked for"
again demo "$exe" --command=new
size="$(mapped "New Download")" || fail "demo: --command=new mapped no add window"
# 640 wide, as tall as the panel's content (the link row and the hint bar at least).
case "$size" in 640x*) [ "${size#640x}" -ge 100 ] || fail "demo: the add window is $size" ;;
  *) fail "demo: the add window is $size" ;; esac
stop

start background env WEND_DEMO=1 "$exe" --background
# It says it serves once its windows are made: a hidden one was never shown.
viewable Wendloft >/dev/null && fail "background: a Wendloft window is mapped"
# A second start without a command shows the main window.
again background "$exe"
size="$(mapped)" || fail "background: a second start mapped no Wendloft window"
[ "$size" = "1200x760" ] || fail "background: the window is $size"
stop

start node "$exe"
size="$(mapped)" || fail "node: no Wendloft window mapped"
[ "$size" = "1200x760" ] || fail "node: the window is $size"
stop
echo "ok"
