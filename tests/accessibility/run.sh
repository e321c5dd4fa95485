#!/usr/bin/env bash
# Starts a display and a session bus with its accessibility bus, makes a
# small folder, and has read_by_screen_reader.py read the program.
# Usage: run.sh PROGRAM
set -euo pipefail
program=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=session.sh
. "$here/session.sh"
win="C:$(sed 's|/|\\|g' <<<"$work/folder")\\"
start_display
dbus-run-session -- /usr/bin/python3 "$here/read_by_screen_reader.py" "$program" "$work/folder" "$win"
