#!/usr/bin/env bash
# What a desktop and a package manager read: the desktop entry, the AppStream
# metadata and the manual page pass their validators without a remark, and
# the Debian package built from this build holds the program with all it
# installs, depends on what it links and loads, passes lintian, is built
# hardened, and gives one version everywhere.
# Usage: check-packaging.sh SOURCE_DIR BUILD_DIR [SANITIZED]
# (SANITIZED ON: a build for the sanitizers, which ships to no one and
# carries no distribution hardening.)
set -uo pipefail
src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
sanitized=${3:-OFF}
failed=0
fail() { echo "FAILED: $*" >&2; failed=1; }

out=$(desktop-file-validate "$src/resources/morvale-commander.desktop" 2>&1) || fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate remarks: $out"

# With the network checks: an address in the file must resolve.
out=$(appstreamcli validate --pedantic "$src/resources/org.morvale.commander.metainfo.xml" 2>&1) &&
  ! grep -q '^[A-Z]: ' <<<"$out" || fail "appstreamcli validate: $out"

out=$(groff -man -Tutf8 -ww -z "$src/resources/morvale-commander.1" 2>&1)
[ -z "$out" ] || fail "manual page: $out"

cd "$build" || exit 1
rm -f morvale-commander_*.deb
cpack -G DEB >cpack.log 2>&1 || fail "cpack -G DEB: $(tail -5 cpack.log)"
deb=$(ls morvale-commander_*.deb 2>/dev/null | head -1)
[ -n "$deb" ] || { fail "no package was built"; exit 1; }

files=$(dpkg-deb -c "$deb" | awk '{print $6}')
doc=./usr/share/doc/morvale-commander
for f in ./usr/bin/morvale-commander \
         $doc/copyright $doc/changelog.gz \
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

# Every tag at the pedantic level, warnings and errors among them, is a fault.
lintian --pedantic --fail-on error,warning,pedantic "$deb" >lintian.log 2>lintian.err
case $? in
  0) grep -q '^[EWP]: ' lintian.log && fail "lintian: $(cat lintian.log)" ;;
  2) fail "lintian: $(cat lintian.log)" ;;
  *) fail "lintian did not run: $(cat lintian.err)" ;;
esac

# The distribution's hardening, as the packaged program shows it.
bin=$tmp/usr/bin/morvale-commander
if [ "$sanitized" != ON ]; then
  readelf -h "$bin" | grep -q 'Type: *DYN' || fail "the program is not position-independent"
  readelf -lW "$bin" | grep -q GNU_RELRO || fail "the program has no read-only relocations"
  readelf -dW "$bin" | grep -q 'FLAGS.*BIND_NOW\|FLAGS_1.*NOW' || fail "the program's symbols are not bound at start"
  syms=$(readelf --dyn-syms -W "$bin")
  grep -q '__stack_chk_fail' <<<"$syms" || fail "the program's stack is not protected"
  grep -q '__[a-z]*_chk@' <<<"$syms" || fail "the program's buffers are not checked (fortified)"
fi
readelf -SW "$bin" | grep -q '\.symtab' && fail "the packaged program is not stripped"

# One version and one licence everywhere: the package, --version, the
# changelog, the manual page and the AppStream release.
version=$(dpkg-deb -f "$deb" Version)
mapfile -t told < <("$bin" --version)
[ "${told[0]:-}" = "morvale-commander $version" ] || fail "--version's first line: ${told[0]:-}"
grep -qx 'Copyright (C) [0-9]\{4\}\(-[0-9]\{4\}\)\? Morvale Commander developers' <<<"${told[1]:-}" ||
  fail "--version's copyright line: ${told[1]:-}"
[[ "${told[2]:-}" == "License MIT: "* ]] || fail "--version's licence line: ${told[2]:-}"
[ "${#told[@]}" -eq 5 ] || fail "--version gives ${#told[@]} lines: ${told[*]}"
zcat "$tmp/${doc#./}/changelog.gz" | head -1 | grep -q "^morvale-commander ($version) " ||
  fail "the changelog's last entry is not $version"
head -1 "$src/resources/morvale-commander.1" | grep -qF "\"Morvale Commander $version\"" ||
  fail "the manual page is not of $version"
grep -q "<release version=\"$version\"" "$src/resources/org.morvale.commander.metainfo.xml" ||
  fail "the AppStream metadata has no release $version"
grep -q '<project_license>MIT</project_license>' "$src/resources/org.morvale.commander.metainfo.xml" ||
  fail "the AppStream metadata does not give the MIT licence"
grep -qx 'License: Expat' "$tmp/${doc#./}/copyright" || fail "the copyright file does not give the MIT (Expat) licence"
rm -rf "$tmp"

[ "$failed" -eq 0 ] && echo "packaging: desktop entry, metainfo, manual page and $deb are sound"
exit "$failed"
