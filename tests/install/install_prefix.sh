#!/usr/bin/env bash
# Installs the build into a temporary prefix, configures with the installed pcnconf3 and
# runs the installed pcneng3 --once against the local mail servers (mailbox carol): a file
# is sent, then fetched back into the inbound directory. Then removes every file of the
# install manifest and finds nothing else left in the prefix.
#
#   install_prefix.sh BUILD_DIR
set -euo pipefail
BUILD=$(cd "$1" && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
PREFIX=$WORK/prefix
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

[ -f "$BUILD/mailservers/env" ] || fail "no $BUILD/mailservers/env (CTest fixture mailservers)"
set -a
# shellcheck disable=SC1091
. "$BUILD/mailservers/env"
set +a
# The installed programs run as on a server: no display, no build tree on any path.
unset DISPLAY WAYLAND_DISPLAY LD_LIBRARY_PATH
export QT_QPA_PLATFORM=offscreen

cmake --install "$BUILD" --prefix "$PREFIX" >"$WORK/install.log"
cp "$BUILD/install_manifest.txt" "$WORK/manifest"

LIBDIR=$(cd "$PREFIX" && find lib -name libpcnime3.so -printf '%h\n' | head -1)
[ -n "$LIBDIR" ] || fail "no libraries installed under $PREFIX/lib"
for f in bin/pcneng3 bin/pcnconf3 $LIBDIR/libfileops3.so $LIBDIR/libpcnime3.so \
    share/man/man1/pcneng3.1.gz share/man/man1/pcnconf3.1.gz \
    share/applications/parcelon-config.desktop share/icons/hicolor/scalable/apps/parcelon.svg \
    share/icons/hicolor/16x16/apps/parcelon.png share/icons/hicolor/256x256/apps/parcelon.png; do
    [ -e "$PREFIX/$f" ] || fail "not installed: $f"
done
# The help pages as the build tree has them, where the dialogs look for them.
if [ -d "$BUILD/share/parcelon/help" ]; then
    (cd "$BUILD/share/parcelon/help" && find . -type f | sort) >"$WORK/help.build"
    (cd "$PREFIX/share/parcelon/help" && find . -type f | sort) >"$WORK/help.installed" ||
        fail "no help pages installed"
    cmp -s "$WORK/help.build" "$WORK/help.installed" || fail "the installed help pages differ"
fi
grep -qx "Exec=$PREFIX/bin/pcneng3" "$PREFIX/share/dbus-1/services/org.parcelon.Engine3.service" ||
    fail "the D-Bus service does not start the installed pcneng3"
grep -qx "ExecStart=$PREFIX/bin/pcneng3 --run" "$PREFIX/lib/systemd/user/pcneng3.service" ||
    fail "the systemd unit does not run the installed pcneng3 --run"
grep -qx "Exec=$PREFIX/bin/pcnconf3" "$PREFIX/share/applications/parcelon-config.desktop" ||
    fail "the launcher's desktop entry does not start the installed pcnconf3"

# With the console: its menu entry, the start-up template and its man page.
if [ -e "$PREFIX/bin/pcn3" ]; then
    grep -qx "Exec=$PREFIX/bin/pcn3" "$PREFIX/share/applications/parcelon.desktop" ||
        fail "the console's desktop entry does not start the installed pcn3"
    grep -qx "Exec=$PREFIX/bin/pcn3" "$PREFIX/share/parcelon/autostart/parcelon.desktop" ||
        fail "the start-up template does not start the installed pcn3"
    [ -e "$PREFIX/share/man/man1/pcn3.1.gz" ] || fail "no man page for pcn3"
fi

# The programs take their libraries from the prefix.
for p in pcneng3 pcnconf3 $([ -e "$PREFIX/bin/pcn3" ] && echo pcn3); do
    ldd "$PREFIX/bin/$p" >"$WORK/ldd" || fail "ldd $p"
    grep -q "libfileops3.so => $PREFIX/bin/../$LIBDIR/libfileops3.so" "$WORK/ldd" ||
        fail "$p does not find libfileops3 in the prefix: $(cat "$WORK/ldd")"
    ! grep -q "not found" "$WORK/ldd" || fail "$p misses libraries: $(cat "$WORK/ldd")"
    ! readelf -d "$PREFIX/bin/$p" | grep -q "$BUILD" || fail "$p keeps a path into the build tree"
done
"$PREFIX/bin/pcneng3" --version | grep -q '^pcneng3 (Parcelon) [0-9]' || fail "pcneng3 --version"

# A profile for carol that sends report.CSV to carol and files carol's mail.
export PARCELON_CONFIG_DIR=$WORK/config XDG_CONFIG_HOME=$WORK/xdg
MAILDIR=$PCN_MAILDIR_carol
rm -f "$MAILDIR"/new/* "$MAILDIR"/cur/*
mkdir -p "$WORK/in" "$WORK/out"
printf 'month;revenue\r\n2026-11;1200\r\n' >"$WORK/out/report.CSV"
cp "$WORK/out/report.CSV" "$WORK/report.sent"
touch -d '1 minute ago' "$WORK/out/report.CSV"
cat >"$WORK/conf.txt" <<CONF
[GlobalConfig]
AutoExit=-1
UseLogFile=1
LogFileName=$WORK/parcelon.log

[Profile]
ProfileName=Installed
SmtpServer=$PCN_MAIL_HOST
SmtpPort=$PCN_SMTP_PORT
Pop3Server=$PCN_MAIL_HOST
Pop3Port=$PCN_POP3_PORT
MailUserName=carol
MailPassword=\$PCN_PASSWORD_carol
FromName=Install Test
FromAddress=carol@$PCN_MAIL_DOMAIN
SmtpAuthentication=-1
ServerTimeout=20
InboundDir=$WORK/in
OutboundDir=$WORK/out
OutboundFileType=*.CSV
SendRecipient=carol@$PCN_MAIL_DOMAIN
SendSubject=Installed report
CONF
"$PREFIX/bin/pcnconf3" --import "$WORK/conf.txt" || fail "pcnconf3 --import"
printf '1\tInstalled\tenabled\tInternet Mail\n' >"$WORK/list.expected"
"$PREFIX/bin/pcnconf3" --list >"$WORK/list" || fail "pcnconf3 --list"
cmp -s "$WORK/list" "$WORK/list.expected" || fail "pcnconf3 --list: $(cat "$WORK/list")"

"$PREFIX/bin/pcneng3" --once || fail "pcneng3 --once (send): $(cat "$WORK/parcelon.log")"
[ ! -e "$WORK/out/report.CSV" ] || fail "report.CSV was not sent: $(cat "$WORK/parcelon.log")"
grep -q "Message Successfully Sent" "$WORK/parcelon.log" || fail "no send in the log"
waiting() { find "$MAILDIR/new" "$MAILDIR/cur" -type f | grep -q .; }
# Postfix delivers once the SMTP session has ended.
for _ in $(seq 300); do
    waiting && break
    sleep 0.1
done
waiting || fail "the message did not reach carol's mailbox"
"$PREFIX/bin/pcneng3" --once || fail "pcneng3 --once (fetch): $(cat "$WORK/parcelon.log")"
[ -n "$(find "$WORK/in" -name '*.RES')" ] || fail "no result file: $(cat "$WORK/parcelon.log")"
cmp -s "$WORK/in/report.TXT" "$WORK/report.sent" || fail "the attachment did not come back whole"
! waiting || fail "the fetched message stayed on the server: $(cat "$WORK/parcelon.log")"

# Uninstall: the manifest names every file, all of them inside the prefix.
while IFS= read -r f || [ -n "$f" ]; do
    case "$f" in "$PREFIX"/*) ;; *) fail "manifest entry outside the prefix: $f" ;; esac
    rm -f -- "$f"
done <"$WORK/manifest"
left=$(find "$PREFIX" ! -type d)
[ -z "$left" ] || fail "left behind after removing the manifest's files: $left"
find "$PREFIX" -mindepth 1 -depth -type d -empty -delete
[ -z "$(ls -A "$PREFIX")" ] || fail "the prefix is not empty"
echo "installed, ran and removed $(grep -c "" "$WORK/manifest") files"
