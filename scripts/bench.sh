#!/usr/bin/env bash
# Runs every benchmark against the local mail servers and prints their figures.
#   scripts/bench.sh BUILD_DIR      (make bench)
# The servers run in BUILD_DIR/bench-mailservers and are stopped again at the end.
set -euo pipefail

SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(realpath -m "${1:-build}")
MS=$BUILD/bench-mailservers
BIN=$BUILD/bin

cmake --build "$BUILD" -j"${JOBS:-2}" --target smtp_bench bench_mime bench_pop3_fetch pcneng3 pcnprofilewriter

"$SRC/scripts/mailservers.sh" stop "$MS" 2>/dev/null || true
rm -rf "$MS"
"$SRC/scripts/mailservers.sh" start "$MS"
trap '"$SRC/scripts/mailservers.sh" stop "$MS"' EXIT

section() { printf '\n== %s\n' "$*"; }

section "MIME decoding (beside ripmime, munpack, base64 -d)"
"$BIN/bench_mime"

section "SMTP sending through Postfix (beside msmtp), and a 1 GB attachment"
"$BIN/smtp_bench" "$MS/env"

section "POP3 fetching and filing one 100 MiB message from Dovecot"
"$BIN/bench_pop3_fetch" --env "$MS/env"

section "End to end: pcneng3 sending and filing 200 messages (beside msmtp, fetchmail+procmail+ripmime)"
"$SRC/scripts/mailservers.sh" stop "$MS"
trap - EXIT
cmake --build "$BUILD" --target bench_e2e

section "IMAP: pcneng3 fetching and filing 200 messages over IMAP (beside POP3 and fetchmail over IMAP), IDLE push latency"
cmake --build "$BUILD" --target bench_imap
