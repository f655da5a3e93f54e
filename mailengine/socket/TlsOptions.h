#pragma once

// The TLS helpers that need the network library; the mode and options themselves are in
// mailengine/tls/TlsMode.h.

#include "mailengine/tls/TlsMode.h"

#include <QByteArray>
#include <QString>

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
