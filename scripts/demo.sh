#!/usr/bin/env bash
# The Parcelon demo: local mail servers, a demo configuration with two Internet Mail
# profiles and one Local Mail profile, one or two passes of the engine, and a look at what
# it did.
#
#   scripts/demo.sh BUILD_DIR      (make demo)
#
# Nothing outside BUILD_DIR/demo is touched: the configuration lives in
# BUILD_DIR/demo/config (PARCELON_CONFIG_DIR), the servers in BUILD_DIR/demo/mailservers.
set -euo pipefail

SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(realpath -m "${1:-build}")
DEMO=$BUILD/demo
MS=$DEMO/mailservers

say() { printf '\n\033[1m== %s\033[0m\n' "$*"; }

if [ ! -x "$BUILD/bin/pcneng3" ] || [ ! -x "$BUILD/bin/pcnconf3" ]; then
    say "Building the engine and the configuration program"
    cmake --build "$BUILD" -j"${JOBS:-2}" --target pcneng3 pcnconf3
fi

# A fresh demo directory each time; servers of an earlier demo are stopped first.
"$SRC/scripts/mailservers.sh" stop "$MS" 2>/dev/null || true
rm -rf "$DEMO"
mkdir -p "$DEMO"

say "Starting the local mail servers (Dovecot POP3S and IMAPS, Postfix SMTP submission with STARTTLS, on 127.0.0.1)"
"$SRC/scripts/mailservers.sh" start "$MS"
trap '"$SRC/scripts/mailservers.sh" stop "$MS"; echo; echo "Mail servers stopped. Everything the demo made is in $DEMO"' EXIT
set -a
# shellcheck disable=SC1091
. "$MS/env"
set +a
ME=alice@$PCN_MAIL_DOMAIN
LOCAL_MAILDIR_VAR=PCN_MAILDIR_$PCN_LOCAL_USER
LOCAL_MAILDIR=${!LOCAL_MAILDIR_VAR}

ORD=$DEMO/orders
REP=$DEMO/reports
LOC=$DEMO/local
mkdir -p "$ORD/out" "$ORD/in" "$REP/out" "$REP/in" "$LOC/out" "$LOC/in" "$DEMO/files" "$DEMO/config"

# Attachments named by the information files.
printf 'item;quantity\r\nbolts;400\r\nnuts;400\r\n' >"$DEMO/files/order-1001.csv"
printf 'item;quantity\r\nwashers;1200\r\n' >"$DEMO/files/order-1002.csv"
head -c 20000 /dev/urandom >"$DEMO/files/drawing-17.bin"
printf 'month;orders\r\n2026-12;2\r\n' >"$DEMO/files/order-figures.csv"

# Information files: line 1 the recipient, line 2 the attachment, line 3 the subject,
# line 4 the message text, each between the separators of the profile ("=[" and "]").
info() {
    printf 'TO=[%s]\nFILE=[%s]\nSUBJECT=[%s]\nTEXT=[%s]\n' "$1" "$2" "$3" "$4" >"$5"
}
info "$ME" "$DEMO/files/order-1001.csv" "Order 1001" "Please ship by Friday." "$ORD/out/order-1001.INF"
info "$ME" "$DEMO/files/order-1002.csv" "Order 1002" "Second delivery." "$ORD/out/order-1002.INF"
info "$ME" "$DEMO/files/drawing-17.bin" "Drawing 17" "Binary attachment, sent and filed byte for byte." "$ORD/out/drawing-17.INF"
# To bob, whose mailbox the Reports profile reads over IMAP.
info "bob@$PCN_MAIL_DOMAIN" "$DEMO/files/order-figures.csv" "Order figures" "For the monthly report." "$ORD/out/order-figures.INF"
# Local Mail: to the local user by name, through the sendmail command of the demo's Postfix.
printf 'box;items\r\n1;bolts\r\n2;nuts, washers\r\n' >"$DEMO/files/packing-list.csv"
info "$PCN_LOCAL_USER" "$DEMO/files/packing-list.csv" "Packing list" "Local mail, no server login." "$LOC/out/packing-list.INF"

# Files sent as they are by the send-from-directory profile.
printf 'month;revenue\r\n2026-11;1200\r\n' >"$REP/out/revenue-nov.CSV"
printf 'month;revenue\r\n2026-12;1350\r\n' >"$REP/out/revenue-dec.CSV"
# The engine leaves files younger than a second for the next pass (a writer may still be
# at work); these are ready.
touch -d '1 minute ago' "$ORD/out"/* "$REP/out"/* "$LOC/out"/*

# What the information-file profiles share: both files of each inbound message, the
# outbound files and the line of each field ("=[" ... "]").
INFO_FILE_PROFILE='CreateAttachmentFiles=1
CreateResultFiles=1
InboundFileType=*.TXT
ResultFileType=*.RES
ProcessOutbound=1
OutboundMode=2
OutboundFileType=*.INF
ProcessedFileType=*.PRC
AddressLine=1
AddressSep1=TO=[
AddressSep2=]
AttachmentLine=2
AttachmentSep1=FILE=[
AttachmentSep2=]
SubjectLine=3
SubjectSep1=SUBJECT=[
SubjectSep2=]
MessageLine=4
MessageSep1=TEXT=[
MessageSep2=]'

cat >"$DEMO/profiles.txt" <<EOF
[GlobalConfig]
AutoExit=-1
ShowErrorMsgs=0
UseLogFile=1
LogFileName=$DEMO/parcelon.log
ConfigFlag=1
# How Local Mail profiles hand messages to the mail server (here the demo's Postfix).
SendmailCommand=$PCN_SENDMAIL_COMMAND

# Information files in orders/out are sent; alice's mailbox is filed into orders/in.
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
FromName=Parcelon Demo
FromAddress=$ME
SmtpAuthentication=-1
ServerTimeout=10
ProcessInbound=1
InboundDir=$ORD/in
OutboundDir=$ORD/out
$INFO_FILE_PROFILE

# Every *.CSV in reports/out goes to alice as an attachment; sent files are deleted.
# bob's mailbox is read over IMAP (TLS from the start) into reports/in; each filed
# message is moved to the IMAP folder "Filed" instead of being deleted.
[Profile]
Enabled=1
ProfileName=Reports
MailSystem=2
SmtpServer=$PCN_MAIL_HOST
SmtpPort=$PCN_SUBMISSION_PORT
SmtpSecurity=1
Pop3Server=$PCN_MAIL_HOST
Pop3Port=$PCN_IMAPS_PORT
Pop3Security=2
InboundMailProtocol=IMAP
ImapFolder=INBOX
AfterFiling=Move
ImapFiledFolder=Filed
ProcessInbound=1
InboundDir=$REP/in
CreateAttachmentFiles=1
CreateResultFiles=1
InboundFileType=*.TXT
ResultFileType=*.RES
MailUserName=bob
MailPassword=\$PCN_PASSWORD_bob
FromName=Monthly Reports
FromAddress=bob@$PCN_MAIL_DOMAIN
SmtpAuthentication=-1
ServerTimeout=10
ProcessOutbound=1
OutboundMode=1
OutboundDir=$REP/out
OutboundFileType=*.CSV
ProcessedFileType=
SendRecipient=$ME
SendSubject=Monthly revenue
SendMessageText=The revenue report is attached.

# Local Mail: information files in local/out go out through sendmail; the local user's
# Maildir (filled by Postfix) is filed into local/in.
[Profile]
Enabled=1
ProfileName=Local
MailSystem=1
WinMsgProfile=$LOCAL_MAILDIR
ProcessInbound=1
InboundDir=$LOC/in
OutboundDir=$LOC/out
$INFO_FILE_PROFILE
EOF

export PARCELON_CONFIG_DIR=$DEMO/config
# The servers' certificates come from the test CA that mailservers.sh made; the engine
# trusts it through this variable, beside the system's authorities (which stay untouched).
export PARCELON_TLS_CA_FILE=$PCN_TLS_CA_FILE
say "Importing the demo configuration into $PARCELON_CONFIG_DIR: pcnconf3 --import"
"$BUILD/bin/pcnconf3" --import "$DEMO/profiles.txt"
"$BUILD/bin/pcnconf3" --list

say "Outbound files before the first pass"
ls -l "$ORD/out" "$REP/out" "$LOC/out"

say "Pass 1: pcneng3 --once"
"$BUILD/bin/pcneng3" --once

# Postfix delivers within moments; whatever reached alice or the local user after their
# profile's turn is fetched by a second pass.
sleep 2
if [ -n "$(ls -A "$PCN_MAILDIR_alice/new" "$PCN_MAILDIR_alice/cur" "$PCN_MAILDIR_bob/new" "$PCN_MAILDIR_bob/cur" "$LOCAL_MAILDIR/new" "$LOCAL_MAILDIR/cur" 2>/dev/null)" ]; then
    say "Pass 2: pcneng3 --once (fetches what pass 1 sent)"
    "$BUILD/bin/pcneng3" --once
fi

say "The processing log ($DEMO/parcelon.log)"
cat "$DEMO/parcelon.log"

say "Outbound directories after sending (information files renamed to *.PRC, sent CSV files deleted)"
ls -l "$ORD/out" "$REP/out" "$LOC/out"

say "Inbound directory $ORD/in: attachment files (*.TXT) and result files (*.RES)"
ls -l "$ORD/in"
first_res=$(find "$ORD/in" -name '*.RES' | sort | head -n1)
if [ -n "$first_res" ]; then
    say "One result file: $first_res"
    tr -d '\r' <"$first_res"
fi
if [ -f "$ORD/in/drawing-17.TXT" ] && cmp -s "$DEMO/files/drawing-17.bin" "$ORD/in/drawing-17.TXT"; then
    echo
    echo "drawing-17.bin came back as drawing-17.TXT, byte for byte."
fi

say "IMAP: $REP/in, filed from bob's INBOX; the messages were moved to his folder \"Filed\""
ls -l "$REP/in"
find "$PCN_MAILDIR_bob/.Filed/new" "$PCN_MAILDIR_bob/.Filed/cur" -type f 2>/dev/null | sed 's/^/  in "Filed": /'

say "Local Mail: $LOC/in, filed from the Maildir $LOCAL_MAILDIR"
ls -l "$LOC/in"
if [ -f "$LOC/in/packing-list.RES" ]; then
    tr -d '\r' <"$LOC/in/packing-list.RES"
fi
