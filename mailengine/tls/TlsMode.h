#pragma once

// How one server connection is protected: the mode, certificate authorities trusted beside
// the system's, and an optional pinned certificate. Plain Qt Core and header-only (target
// pcntls), so that the profile store and the dialogs, which keep the mode and the pin, can
// name them without linking the mail engine.

#include <QByteArray>
#include <QtGlobal>

// The numbers are what the profile file stores.
enum class TlsMode : qint16 {
    Plain = 0,    // no protection: the password crosses the wire in the clear
    StartTls = 1, // connect in the clear, upgrade with STARTTLS / STLS before logging on
    Implicit = 2, // TLS from the first byte (POP3S 995, SMTPS 465)
};

struct TlsOptions {
    TlsMode mode = TlsMode::Plain;
    // PEM certificates of authorities trusted in addition to the system's (a company CA).
    QByteArray extraCaPem;
    // SHA-256 digest (32 bytes) of the one server certificate accepted, whatever the trust
    // store says; empty: the certificate is verified against the trust store and host name.
    QByteArray pinnedSha256;

    bool operator==(const TlsOptions &) const = default;
};
