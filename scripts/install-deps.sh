#!/usr/bin/env bash
# Installs the Debian packages Parcelon builds, tests and demonstrates with.
# Only missing packages are fetched, so a second run costs nothing.
set -euo pipefail

PACKAGES=(
    build-essential cmake pkg-config
    qt6-base-dev qt6-networkauth-dev libsodium-dev
    dbus libglib2.0-bin xvfb xauth
    trayer openbox xdotool scrot x11-xserver-utils
    python3
    dovecot-core dovecot-pop3d dovecot-imapd postfix procmail
    mailutils-imap4d mailutils-pop3d python3-aiosmtpd
    msmtp fetchmail ripmime mpack
    libbenchmark-dev
    scdoc
    clang libclang-rt-14-dev
    lintian appstream desktop-file-utils
    nodejs
)
# The OAuth tests' authorization server (scripts/oauthstack/) is installed with npm from
# its lock file; a Node.js from elsewhere (NodeSource) brings its own npm.
command -v npm >/dev/null 2>&1 || PACKAGES+=(npm)

missing=()
for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
echo "Installing: ${missing[*]}"
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
