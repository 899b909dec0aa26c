#!/usr/bin/env bash
# Runs a window test program (the arguments) on a virtual X screen of 1366 x 768 under the openbox
# window manager, with 40 pixels at the bottom kept for a panel. Exits 77 (skipped) where Xvfb,
# openbox or xprop is missing.
set -u
for tool in Xvfb openbox xprop; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is missing: skipped"
    exit 77
  fi
done
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
xvfb=""
wm=""
finish() {
  [ -n "$wm" ] && kill "$wm" 2>/dev/null && wait "$wm" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT

# A free display: the server picks it and writes its number.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1366x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
exec 3>&-
for _ in $(seq 600); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb" 2>/dev/null || { cat "$work/xvfb.log"; exit 1; }
  sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
# Until the server takes connections.
for _ in $(seq 600); do
  xprop -root >/dev/null 2>&1 && break
  sleep 0.1
done

# The window manager; once it has taken the screen, its work area leaves the panel's room free.
managed() { xprop -root _NET_WORKAREA 2>/dev/null | grep -q "0, 0, 1366, 728"; }
for _ in 1 2 3; do
  openbox --config-file "$here/openbox_rc.xml" >"$work/openbox.log" 2>&1 &
  wm=$!
  for _ in $(seq 600); do
    managed && break
    kill -0 "$wm" 2>/dev/null || break
    sleep 0.1
  done
  managed && break
  kill "$wm" 2>/dev/null && wait "$wm" 2>/dev/null
  wm=""
done
managed || { echo "openbox did not start"; cat "$work/openbox.log"; exit 1; }

QT_QPA_PLATFORM=xcb "$@"
