#!/usr/bin/env bash
# Screenshots of the console for the README, on a virtual X display with a window manager
# (openbox) and a tray host (trayer): the console running with a filled log, the tray icon
# with its menu, the About box, the log message window, and the notice of a profile that
# must be signed in again.
#
#   scripts/screenshots-console.sh [BUILD_DIR]     pictures land in docs/screenshots/
#
# The pictures show a demo user's files: the console and the engine run as if their home
# were /home/demo, which a private mount namespace (unshare) lays over BUILD_DIR/screenshots/home;
# the real /home is not touched. The engine works there on a configuration of its own
# against the private mail servers of scripts/mailservers.sh, on a session bus of its own,
# so nothing of the user's is touched.
set -euo pipefail

SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(realpath -m "${1:-build}")
WORK=$BUILD/screenshots
SHOTS=$SRC/docs/screenshots
DEMO_HOME=/home/demo

if [ -z "${PCN_SHOTS_STAGE:-}" ]; then
    for tool in xvfb-run dbus-run-session openbox trayer xdotool scrot xsetroot unshare; do
        command -v "$tool" >/dev/null || { echo "screenshots: $tool is missing (make deps)" >&2; exit 1; }
    done
    cmake --build "$BUILD" -j"${JOBS:-2}" --target pcn3 pcneng3 pcnprofilewriter
    "$SRC/scripts/mailservers.sh" stop "$WORK/mailservers" 2>/dev/null || true
    rm -rf "$WORK"
    # The demo user's home: orders to send in orders/out, their files in files/, mail
    # filed into orders/in, the settings in .config/parcelon.
    HOME_DIR=$WORK/home
    CONFIG=$HOME_DIR/.config/parcelon
    mkdir -p "$HOME_DIR/orders/out" "$HOME_DIR/orders/in" "$HOME_DIR/files" "$HOME_DIR/tmp" \
        "$CONFIG" "$SHOTS"
    "$SRC/scripts/mailservers.sh" start "$WORK/mailservers"
    trap '"$SRC/scripts/mailservers.sh" stop "$WORK/mailservers"' EXIT
    set -a
    # shellcheck disable=SC1091
    . "$WORK/mailservers/env"
    set +a

    # Orders for alice, each with a file; her mailbox is filed into in/. A pass every 10
    # seconds keeps the engine active while the pictures are taken.
    for n in 1001 1002 1003 1004; do
        printf 'item;quantity\r\nbolts;%s\r\n' "$n" >"$HOME_DIR/files/order-$n.csv"
        printf '<alice@%s>\n[%s]\n{Order %s}\n' "$PCN_MAIL_DOMAIN" "$DEMO_HOME/files/order-$n.csv" "$n" \
            >"$HOME_DIR/orders/out/order-$n.INF"
    done
    printf 'no recipient here\n' >"$HOME_DIR/orders/out/order-1005.INF"
    touch -d '1 minute ago' "$HOME_DIR/orders/out"/*
    cat >"$WORK/profiles.txt" <<EOF
[GlobalConfig]
ConfigFlag=1
AutoInit=1
AutoExit=100
ShowErrorMsgs=0
UseLogFile=0

[AppSettings]
TdConsolePosLeft=24
TdConsolePosTop=24
TdConsolePosWidth=900
TdConsolePosHeight=520

[Profile]
Enabled=1
ProfileName=Orders
MailSystem=2
SmtpServer=$PCN_MAIL_HOST
SmtpPort=$PCN_SUBMISSION_PORT
SmtpSecurity=1
Pop3Server=$PCN_MAIL_HOST
Pop3Port=$PCN_POP3S_PORT
Pop3Security=2
MailUserName=alice
MailPassword=\$PCN_PASSWORD_alice
FromName=Order Desk
FromAddress=alice@$PCN_MAIL_DOMAIN
SmtpAuthentication=-1
ServerTimeout=10
ProcessInbound=1
InboundDir=$DEMO_HOME/orders/in
CreateAttachmentFiles=1
CreateResultFiles=1
InboundFileType=*.TXT
ResultFileType=*.RES
ProcessOutbound=1
OutboundMode=2
OutboundDir=$DEMO_HOME/orders/out
OutboundFileType=*.INF
ProcessedFileType=*.PRC
AddressLine=1
AddressSep1=<
AddressSep2=>
AttachmentLine=2
AttachmentSep1=[
AttachmentSep2=]
SubjectLine=3
SubjectSep1={
SubjectSep2=}
EOF
    PARCELON_CONFIG_DIR=$CONFIG "$BUILD/bin/pcnprofilewriter" "$WORK/profiles.txt"
    unshare_as=(--mount --propagation private)
    [ "$(id -u)" -eq 0 ] || unshare_as+=(--map-root-user)
    # Where the namespace keeps the real homes while it lays its own /home: outside /home.
    KEEP=$(mktemp -d)
    PCN_SHOTS_STAGE=home PCN_SHOTS_KEEP=$KEEP unshare "${unshare_as[@]}" "$0" "$BUILD" ||
        { rmdir "$KEEP"; exit 1; }
    rmdir "$KEEP"
    echo "Screenshots in $SHOTS:"
    ls -l "$SHOTS"
    exit 0
fi

# ---------------------------------------------------------------- in the mount namespace

if [ "$PCN_SHOTS_STAGE" = "home" ]; then
    # /home/demo is the demo home; every other home stays where it was (the sources or the
    # build may live in one).
    mount --rbind /home "$PCN_SHOTS_KEEP"
    mount -t tmpfs -o mode=0755 demo-home /home
    for d in "$PCN_SHOTS_KEEP"/*; do
        [ -d "$d" ] && [ "${d##*/}" != demo ] || continue
        mkdir "/home/${d##*/}"
        mount --rbind "$d" "/home/${d##*/}"
    done
    mkdir "$DEMO_HOME"
    mount --bind "$WORK/home" "$DEMO_HOME"
    unset PARCELON_CONFIG_DIR XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME
    # The servers' certificates come from the test CA of mailservers.sh.
    exec env PCN_SHOTS_STAGE=display HOME="$DEMO_HOME" TMPDIR="$DEMO_HOME/tmp" \
        PARCELON_TLS_CA_FILE="$PCN_TLS_CA_FILE" \
        xvfb-run -a -s "-screen 0 1024x640x24" dbus-run-session -- "$0" "$BUILD"
fi

# ---------------------------------------------------------------- on the virtual display

unset QT_QPA_PLATFORM
export QT_QPA_PLATFORMTHEME=
PIDS=()
trap 'kill "${PIDS[@]}" 2>/dev/null || true' EXIT

wait_for() { # wait_for SECONDS COMMAND...: until the command succeeds
    local until=$((SECONDS + $1))
    shift
    until "$@" >/dev/null 2>&1; do
        [ $SECONDS -lt $until ] || { echo "screenshots: gave up waiting for: $*" >&2; scrot -o "$WORK/failed.png"; exit 1; }
        sleep 0.2
    done
}
shot() { # shot NAME: the active window with its frame
    sleep 0.6
    scrot --focused --border --overwrite "$SHOTS/$1.png"
}
active_is() { [ "$(xdotool getactivewindow getwindowname 2>/dev/null)" = "$1" ]; }

openbox >/dev/null 2>&1 &
PIDS+=($!)
sleep 1
xsetroot -solid '#4a6785'
trayer --edge bottom --align right --widthtype request --height 28 --SetDockType true \
    --transparent true --alpha 0 --tint 0xdddddd >/dev/null 2>&1 &
PIDS+=($!)
wait_for 10 xdotool search --class trayer

"$BUILD/bin/pcn3" &
PIDS+=($!)
wait_for 20 xdotool search --name '^Parcelon$'
CONSOLE=$(xdotool search --name '^Parcelon$' | head -n1)
# The pass has sent the orders and filed alice's mailbox once the log says so.
sleep 8
xdotool windowactivate --sync "$CONSOLE"
xdotool key --clearmodifiers alt+l r
shot console-running

# The tray icon is the only one in the panel at the bottom right; a right click on it
# opens its menu.
xdotool mousemove 1012 626 click 3
sleep 1
scrot --overwrite --autoselect $((1024 - 280)),$((640 - 230)),280,230 "$SHOTS/tray-menu.png"
xdotool key Escape

xdotool windowactivate --sync "$CONSOLE"
xdotool key --clearmodifiers alt+h a
wait_for 10 active_is "Abaut Parcelon V3.0"
shot about
xdotool key Return

xdotool windowactivate --sync "$CONSOLE"
xdotool key --clearmodifiers alt+l p alt+l p alt+l p
xdotool key --clearmodifiers alt+l v
wait_for 10 active_is "Log Message"
shot log-message
xdotool key Escape

# A second profile that logs on with OAuth 2.0 and was never signed in: the console names it
# above the log as soon as the profile file changes.
cat "$WORK/profiles.txt" - >"$WORK/profiles-oauth.txt" <<EOF

[Profile]
Enabled=1
ProfileName=Sales
MailSystem=2
MailLogOn=OAuth2
OAuthProvider=Microsoft365
OAuthSignInMethod=Device
OAuthClientId=00001111-aaaa-2222-bbbb-3333cccc4444
Pop3Server=outlook.office365.com
Pop3Port=995
Pop3Security=2
MailUserName=sales@example.org
ProcessInbound=1
InboundDir=$DEMO_HOME/sales/in
InboundFileType=*.TXT
EOF
"$BUILD/bin/pcnprofilewriter" "$WORK/profiles-oauth.txt"
xdotool windowactivate --sync "$CONSOLE"
sleep 2
shot console-sign-in-needed

xdotool windowactivate --sync "$CONSOLE"
xdotool key --clearmodifiers alt+p e
wait_for 30 bash -c '! xdotool search --name "^Parcelon$"'
