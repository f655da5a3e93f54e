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

(cd "$BUILD" && cpack -G DEB -B "$WORK/pkg") >"$WORK/cpack.log" 2>&1 ||
    fail "cpack: $(tail -20 "$WORK/cpack.log")"
DEB=$(find "$WORK/pkg" -maxdepth 1 -name 'parcelon_*.deb')
[ -f "$DEB" ] || fail "no package in $WORK/pkg"
echo "package: $(basename "$DEB")"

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
[ -x "$ROOT/usr/bin/pcneng3" ] && [ -f "$ROOT/usr/lib/parcelon/libpcnime3.so" ] ||
    fail "dpkg -i did not unpack the programs"
"$ROOT/usr/bin/pcnconf3" --version >/dev/null || fail "the unpacked pcnconf3 does not start"
dpkg --root="$ROOT" --log=/dev/null --force-script-chrootless -r parcelon >>"$WORK/dpkg.log" 2>&1 ||
    fail "dpkg -r: $(cat "$WORK/dpkg.log")"
left=$(find "$ROOT/usr" ! -type d 2>/dev/null || true)
[ -z "$left" ] || fail "dpkg -r left files: $left"

# What a user's `apt install ./parcelon_*.deb` would do on this machine.
apt-get install -s -q "$DEB" >"$WORK/apt.log" 2>&1 || fail "apt-get install -s: $(cat "$WORK/apt.log")"
grep -q "^Inst parcelon " "$WORK/apt.log" || fail "apt would not install it: $(cat "$WORK/apt.log")"

echo "Depends: $DEPENDS"
echo "Recommends: $(dpkg-deb --field "$DEB" Recommends)"
echo "Suggests: $(dpkg-deb --field "$DEB" Suggests)"
