#!/usr/bin/env bash
# Builds the Debian package with cpack and checks it: it holds exactly the files that
# cmake --install puts under /usr, its files name /usr/bin, it installs into and is
# removed from an empty root with dpkg, and apt can satisfy its dependencies here. Prints
# the dependencies.
#
#   deb_package.sh BUILD_DIR
set -euo pipefail
BUILD=$(cd "$1" && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Files and archive members carry the date of the last commit, as Debian's reproducible
# builds do, so that two package builds of one tree give the same bytes.
SOURCE_DATE_EPOCH=$(git -C "$(dirname "$0")" log -1 --format=%ct 2>/dev/null || echo 0)
export SOURCE_DATE_EPOCH
package() {
    (cd "$BUILD" && cpack -G DEB -B "$1") >"$WORK/cpack.log" 2>&1 ||
        fail "cpack: $(tail -20 "$WORK/cpack.log")"
    find "$1" -maxdepth 1 -name 'parcelon_*.deb'
}
DEB=$(package "$WORK/pkg")
[ -f "$DEB" ] || fail "no package in $WORK/pkg"
echo "package: $(basename "$DEB")"
sleep 1 # a second build a second later: no time of the build may show
AGAIN=$(package "$WORK/pkg2")
cmp -s "$DEB" "$AGAIN" || fail "two builds of the package differ: $(cmp "$DEB" "$AGAIN")"

# Debian's own checker: no error and no warning.
lintian --no-tag-display-limit --suppress-tags-from-file /dev/null "$DEB" >"$WORK/lintian.log" 2>&1 || true
if grep -E '^[EW]: ' "$WORK/lintian.log"; then
    fail "lintian: $(grep -E '^[EW]: ' "$WORK/lintian.log" | head -20)"
fi

# The package's files against an install of the same tree under /usr.
DESTDIR=$WORK/stage cmake --install "$BUILD" --prefix /usr >"$WORK/install.log"
sed "s|^$WORK/stage||" "$BUILD/install_manifest.txt" | sort >"$WORK/manifest"
dpkg-deb --contents "$DEB" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' | sort >"$WORK/contents"
[ -s "$WORK/contents" ] || fail "empty package"
diff -u "$WORK/manifest" "$WORK/contents" || fail "package contents differ from the install manifest"

dpkg-deb -x "$DEB" "$WORK/x"
grep -qx "Exec=/usr/bin/pcneng3" "$WORK/x/usr/share/dbus-1/services/org.parcelon.Engine3.service" ||
    fail "D-Bus service file"
grep -qx "ExecStart=/usr/bin/pcneng3 --run" "$WORK/x/usr/lib/systemd/user/pcneng3.service" ||
    fail "systemd user unit"

# The desktop's own checkers on what the package installs.
for entry in "$WORK"/x/usr/share/applications/*.desktop "$WORK"/x/usr/share/parcelon/autostart/*.desktop; do
    desktop-file-validate "$entry" || fail "desktop-file-validate $(basename "$entry")"
done
appstreamcli validate --no-net "$WORK"/x/usr/share/metainfo/*.metainfo.xml >"$WORK/appstream.log" 2>&1 ||
    fail "appstreamcli: $(cat "$WORK/appstream.log")"
grep -qx "SystemdService=pcneng3-bus.service" "$WORK/x/usr/share/dbus-1/services/org.parcelon.Engine3.service" ||
    fail "the D-Bus service file does not name the user unit"
grep -qx "ExecStart=/usr/bin/pcneng3" "$WORK/x/usr/lib/systemd/user/pcneng3-bus.service" ||
    fail "the bus-started user unit"
for doc in copyright changelog.Debian.gz README.Debian; do
    [ -f "$WORK/x/usr/share/doc/parcelon/$doc" ] || fail "no /usr/share/doc/parcelon/$doc"
done

# Debian's hardening on every program and library: fortified calls, relro bound at start;
# and no compiler notes left in them.
# (Read into files first: grep -q ending a pipe early would fail it under pipefail.)
for elf in "$WORK"/x/usr/bin/* "$WORK"/x/usr/lib/*/parcelon/*.so; do
    name=$(basename "$elf")
    readelf -d "$elf" >"$WORK/dynamic"
    grep -Eq 'BIND_NOW|FLAGS.*NOW' "$WORK/dynamic" || fail "$name: not linked with -z now"
    readelf -lW "$elf" >"$WORK/segments"
    grep -q GNU_RELRO "$WORK/segments" || fail "$name: no RELRO"
    readelf -SW "$elf" >"$WORK/sections"
    ! grep -q ' \.comment ' "$WORK/sections" || fail "$name: .comment not stripped"
done
readelf -sW --dyn-syms "$WORK"/x/usr/lib/*/parcelon/*.so "$WORK"/x/usr/bin/* >"$WORK/symbols"
grep -E '__[a-z]+_chk@' "$WORK/symbols" | grep -v '__stack_chk' >"$WORK/fortified" || true
[ -s "$WORK/fortified" ] || fail "no fortified library calls"

DEPENDS=$(dpkg-deb --field "$DEB" Depends)
for d in libc6 libqt6core6 libqt6network6 libqt6dbus6 libsodium23 dbus; do
    echo "$DEPENDS" | grep -Eq "(^|, )$d( |,|$)" || fail "Depends lacks $d: $DEPENDS"
done

# Into an empty root and out again; its dependencies are not there, so they are ignored.
ROOT=$WORK/root
mkdir -p "$ROOT/var/lib/dpkg/info" "$ROOT/var/lib/dpkg/updates"
: >"$ROOT/var/lib/dpkg/status"
dpkg --root="$ROOT" --log=/dev/null --force-depends --force-script-chrootless -i "$DEB" \
    >"$WORK/dpkg.log" 2>&1 || fail "dpkg -i: $(cat "$WORK/dpkg.log")"
[ -x "$ROOT/usr/bin/pcneng3" ] && [ -n "$(find "$ROOT/usr/lib" -path "*/parcelon/libpcnime3.so")" ] ||
    fail "dpkg -i did not unpack the programs"
"$ROOT/usr/bin/pcnconf3" --version >/dev/null || fail "the unpacked pcnconf3 does not start"
dpkg --root="$ROOT" --log=/dev/null --force-script-chrootless -r parcelon >>"$WORK/dpkg.log" 2>&1 ||
    fail "dpkg -r: $(cat "$WORK/dpkg.log")"
left=$(find "$ROOT/usr" ! -type d 2>/dev/null || true)
[ -z "$left" ] || fail "dpkg -r left files: $left"
dpkg --root="$ROOT" --log=/dev/null --force-script-chrootless --purge parcelon >>"$WORK/dpkg.log" 2>&1 ||
    fail "dpkg --purge: $(cat "$WORK/dpkg.log")"
left=$(find "$ROOT" ! -type d ! -path "$ROOT/var/lib/dpkg/*" 2>/dev/null || true)
[ -z "$left" ] || fail "the purge left files: $left"
! grep -q '^Package: parcelon$' "$ROOT/var/lib/dpkg/status" || fail "dpkg still knows the package"

# What a user's `apt install ./parcelon_*.deb` would do on this machine.
apt-get install -s -q "$DEB" >"$WORK/apt.log" 2>&1 || fail "apt-get install -s: $(cat "$WORK/apt.log")"
grep -q "^Inst parcelon " "$WORK/apt.log" || fail "apt would not install it: $(cat "$WORK/apt.log")"

echo "Depends: $DEPENDS"
echo "Recommends: $(dpkg-deb --field "$DEB" Recommends)"
echo "Suggests: $(dpkg-deb --field "$DEB" Suggests)"
