#!/usr/bin/env bash
# What a desktop and a package manager read: the desktop entry, the AppStream
# metadata and the manual page pass their validators without a remark, and
# the Debian package built from this build holds the program with all it
# installs, and depends on what it links and loads.
# Usage: check-packaging.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
failed=0
fail() { echo "FAILED: $*" >&2; failed=1; }

out=$(desktop-file-validate "$src/resources/morvale-commander.desktop" 2>&1) || fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate remarks: $out"

appstreamcli validate --no-net --pedantic "$src/resources/org.morvale.commander.metainfo.xml" ||
  fail "appstreamcli validate"

out=$(groff -man -Tutf8 -ww -z "$src/resources/morvale-commander.1" 2>&1)
[ -z "$out" ] || fail "manual page: $out"

cd "$build" || exit 1
rm -f morvale-commander_*.deb
cpack -G DEB >cpack.log 2>&1 || fail "cpack -G DEB: $(tail -5 cpack.log)"
deb=$(ls morvale-commander_*.deb 2>/dev/null | head -1)
[ -n "$deb" ] || { fail "no package was built"; exit 1; }

files=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in ./usr/bin/morvale-commander \
         ./usr/share/applications/morvale-commander.desktop \
         ./usr/share/icons/hicolor/scalable/apps/morvale-commander.svg \
         ./usr/share/metainfo/org.morvale.commander.metainfo.xml \
         ./usr/share/man/man1/morvale-commander.1.gz; do
  grep -qxF "$f" <<<"$files" || fail "$deb lacks $f"
done
outside=$(grep -v '^\./usr/' <<<"$files" | grep -vx '\./' || true)
[ -z "$outside" ] || fail "$deb installs outside /usr: $outside"

depends=$(dpkg-deb -f "$deb" Depends)
for d in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libglib2.0-0 libicu qt6-qpa-plugins; do
  grep -q "$d" <<<"$depends" || fail "Depends lacks $d: $depends"
done

# The packaged manual page is the source's, and reads.
tmp=$(mktemp -d)
dpkg-deb -x "$deb" "$tmp"
cmp -s <(zcat "$tmp/usr/share/man/man1/morvale-commander.1.gz") "$src/resources/morvale-commander.1" ||
  fail "the packaged manual page differs from the source"
"$tmp/usr/bin/morvale-commander" --version | grep -qx 'Morvale Commander 0.9.5.0' || fail "the packaged program"
rm -rf "$tmp"

[ "$failed" -eq 0 ] && echo "packaging: desktop entry, metainfo, manual page and $deb are sound"
exit "$failed"
