#!/usr/bin/env bash
# Starts a display and a session bus with its accessibility bus, makes a
# small folder, and has read_by_screen_reader.py read the program.
# Usage: run.sh PROGRAM
set -euo pipefail
program=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
xvfb=
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/folder" "$work/folder/sub"
printf 'abc' >"$work/folder/a.txt"
printf 'abcde' >"$work/folder/b.txt"
win="C:$(sed 's|/|\\|g' <<<"$work/folder")\\"

exec 3<> <(:)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
read -r -t 20 number <&3
export DISPLAY=":$number" QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 LC_ALL=C.UTF-8
unset WAYLAND_DISPLAY
dbus-run-session -- /usr/bin/python3 "$here/read_by_screen_reader.py" "$program" "$work/folder" "$win"
