/*
 * Reads the TLS settings given as text: a 32-byte certificate fingerprint written in hex, and
 * extra trusted CA certificates from the file named by an environment variable.
 */
#include "mailengine/socket/TlsOptions.h"

#include <QFile>
#include <QSslCertificate>

// Colons and whitespace are skipped, so "AB:CD" and "ab cd" read alike. Any other character that
// is not a hex digit gives an empty result, and so does a digest that is not 32 bytes long.
QByteArray parseCertificateFingerprint(const QString &text)
{
    QByteArray hex;
    for (const QChar c : text) {
        if (c == u':' || c.isSpace())
            continue;
        const char a = c.toLatin1();
        if (!((a >= '0' && a <= '9') || (a >= 'a' && a <= 'f') || (a >= 'A' && a <= 'F')))
            return QByteArray();
        hex += a;
    }
    const QByteArray digest = QByteArray::fromHex(hex);
    return digest.size() == 32 ? digest : QByteArray();
}

// An unset or empty variable counts as success with empty pem. On failure pem stays empty and why
// names the file. A file with at least one PEM certificate is returned whole.
bool extraCaFromEnvironment(QByteArray &pem, QString &why)
{
    pem.clear();
    why.clear();
    const QString path = qEnvironmentVariable(kExtraCaEnvironmentVariable);
    if (path.isEmpty())
        return true;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        why = QStringLiteral("Cannot read the trusted certificates file ") + path +
              QStringLiteral(" (") + QString::fromLatin1(kExtraCaEnvironmentVariable) +
              QStringLiteral("): ") + f.errorString();
        return false;
    }
    const QByteArray bytes = f.readAll();
    if (QSslCertificate::fromData(bytes, QSsl::Pem).isEmpty()) {
        why = QStringLiteral("No PEM certificate in the trusted certificates file ") + path +
              QStringLiteral(" (") + QString::fromLatin1(kExtraCaEnvironmentVariable) +
              QStringLiteral(")");
        return false;
    }
    pem = bytes;
    return true;
}
