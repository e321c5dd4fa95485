# Sourced by the scripts here: a work folder that goes at exit, with the
# display; the small folder the program starts in (a.txt, b.txt, sub/); and
# start_display, which starts a display of its own and exports what a screen
# reader needs of the program.
work=$(mktemp -d)
xvfb=
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/folder/sub"
printf 'abc' >"$work/folder/a.txt"
printf 'abcde' >"$work/folder/b.txt"

start_display() {
  exec 3<> <(:)
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb=$!
  read -r -t 20 number <&3
  export DISPLAY=":$number" QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 LC_ALL=C.UTF-8
  unset WAYLAND_DISPLAY
}
