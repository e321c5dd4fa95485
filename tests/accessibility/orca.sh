#!/usr/bin/env bash
# Has Orca read the real program: a display with a window manager, a session
# bus with its accessibility bus, and a speech server whose only voice writes
# each utterance to a file, which hear_by_orca.py then reads.
# Usage: orca.sh PROGRAM. Exits 77 (skipped) without orca or speech-dispatcher.
set -euo pipefail
program=$1
here=$(cd "$(dirname "$0")" && pwd)
for tool in orca speech-dispatcher openbox Xvfb xdotool dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "skipped: no $tool"; exit 77; }
done
module_dir=
for d in /usr/lib/speech-dispatcher-modules /usr/lib/*/speech-dispatcher-modules; do
  [ -x "$d/sd_generic" ] && module_dir=$d
done
[ -n "$module_dir" ] || { echo "skipped: no generic speech module"; exit 77; }

# shellcheck source=session.sh
. "$here/session.sh"
mkdir -p "$work/speech/modules" "$work/home" "$work/runtime"
chmod 700 "$work/runtime"

# The generic module runs its command through the shell with the text in
# $DATA; the languages are named so that the text is not recoded to Latin-1.
cat >"$work/speech/speechd.conf" <<CONF
LogLevel 3
LogDir "$work/speech"
AddModule "log" "sd_generic" "log.conf"
DefaultModule "log"
DefaultLanguage "en"
# No sound device here; the voice writes to a file and needs none.
AudioOutputMethod "libao"
CONF
{
  echo "GenericExecuteSynth \"printf %s \\'\$DATA\\' >> $work/spoken.txt; echo >> $work/spoken.txt\""
  for lang in en en-us en-US ru; do echo "GenericLanguage \"$lang\" \"$lang\" \"utf-8\""; done
  echo 'AddVoice "en" "MALE1" "log"'
} >"$work/speech/modules/log.conf"
: >"$work/spoken.txt"

start_display
export HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/home/.config" \
  XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache"
export SPEECHD_ADDRESS="unix_socket:$work/speechd.sock" GTK_A11Y=atspi NO_AT_BRIDGE=0
dbus-run-session -- /usr/bin/python3 "$here/hear_by_orca.py" "$program" "$work" "$module_dir"
