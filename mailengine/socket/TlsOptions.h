#pragma once

// How one server connection is protected: the mode, certificate authorities trusted beside
// the system's, and an optional pinned certificate. Plain Qt Core, so that the profile
// store (which keeps the mode and the pin) needs no network library.

#include <QByteArray>
#include <QString>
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

// The environment variable naming a PEM file of extra trusted authorities.
inline constexpr char kExtraCaEnvironmentVariable[] = "PARCELON_TLS_CA_FILE";

// A SHA-256 digest as it is shown: upper-case hex pairs joined by ":".
inline QString certificateFingerprintText(const QByteArray &sha256)
{
    return QString::fromLatin1(sha256.toHex(':').toUpper());
}

// A fingerprint typed or pasted by a user (hex, with or without ":" or blanks) as the
// 32-byte digest; empty when the text is no SHA-256 fingerprint.
QByteArray parseCertificateFingerprint(const QString &text);

// The authorities named by PARCELON_TLS_CA_FILE. True with nothing when the variable is
// not set; false with a reason when the file cannot be read or holds no certificate.
bool extraCaFromEnvironment(QByteArray &pem, QString &why);
