#pragma once
// The TLS cases every client runs against the private mail servers of
// scripts/mailservers.sh: TLS from the start and the STARTTLS/STLS upgrade, each with the
// test CA trusted (connects) and not trusted (refused with the clear text and the server's
// fingerprint); a self-signed server that a pin lets in, and that a pin of another
// certificate or no pin keeps out.
//
//   void tls_data() { pcntest::addTlsServerRows(...); }
//   void tls() { const pcntest::TlsRow row = pcntest::fetchTlsRow(); ... }

#include "mailengine/socket/TlsOptions.h"
#include "tests/common/MailServers.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QTest>

namespace pcntest
{

// SHA-256 of the DER form of the first certificate of a PEM file.
inline QByteArray certificateSha256(const QString &pemFile)
{
    const QByteArray pem = MailServers::readFile(pemFile);
    const qsizetype begin = pem.indexOf("-----BEGIN CERTIFICATE-----");
    const qsizetype end = pem.indexOf("-----END CERTIFICATE-----");
    if (begin < 0 || end < begin)
        return QByteArray();
    const QByteArray body = pem.mid(begin + 27, end - begin - 27);
    return QCryptographicHash::hash(QByteArray::fromBase64(body), QCryptographicHash::Sha256);
}

inline QString serverCertFile()
{
    return QFileInfo(MailServers::tlsCaFile()).dir().filePath(QStringLiteral("server.crt"));
}

// Columns: host, port, mode (TlsMode), trustCa, pin, and the failure expected: its start and
// its end (both empty: the connection is made).
inline void addTlsServerRows(const QString &protocol, quint16 implicitPort, quint16 upgradePort,
                             const QString &selfSignedHost, quint16 selfSignedPort,
                             TlsMode selfSignedMode)
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("trustCa");
    QTest::addColumn<QByteArray>("pin");
    QTest::addColumn<QString>("failureStart");
    QTest::addColumn<QString>("failureEnd");

    const QString host = MailServers::host();
    const QByteArray server = certificateSha256(serverCertFile());
    const QByteArray selfSigned = certificateSha256(MailServers::selfSignedCertFile());
    auto fingerprint = [](const QByteArray &sha) {
        return QStringLiteral(" (certificate SHA-256 fingerprint ") +
               QString::fromLatin1(sha.toHex(':').toUpper()) + u')';
    };
    const QString tlsFailure = QStringLiteral("TLS failure: ");
    const int implicit = int(TlsMode::Implicit), upgrade = int(TlsMode::StartTls);
    const QByteArray p = protocol.toLatin1();

    QTest::newRow(p + " TLS from the start, test CA trusted")
        << host << int(implicitPort) << implicit << true << QByteArray() << QString() << QString();
    QTest::newRow(p + " STARTTLS, test CA trusted")
        << host << int(upgradePort) << upgrade << true << QByteArray() << QString() << QString();
    QTest::newRow(p + " TLS from the start, test CA not trusted")
        << host << int(implicitPort) << implicit << false << QByteArray() << tlsFailure
        << fingerprint(server);
    QTest::newRow(p + " STARTTLS, test CA not trusted")
        << host << int(upgradePort) << upgrade << false << QByteArray() << tlsFailure
        << fingerprint(server);
    QTest::newRow(p + " self-signed, pinned")
        << selfSignedHost << int(selfSignedPort) << int(selfSignedMode) << false << selfSigned
        << QString() << QString();
    QTest::newRow(p + " self-signed, another certificate pinned")
        << selfSignedHost << int(selfSignedPort) << int(selfSignedMode) << true << server
        << QStringLiteral("TLS failure: the server's certificate is not the pinned one")
        << fingerprint(selfSigned);
    QTest::newRow(p + " self-signed, not pinned")
        << selfSignedHost << int(selfSignedPort) << int(selfSignedMode) << true << QByteArray()
        << QStringLiteral("TLS failure: The certificate is self-signed, and untrusted")
        << fingerprint(selfSigned);
}

// The current row of the table above, as the client under test takes it.
struct TlsRow {
    QString host;
    quint16 port = 0;
    TlsOptions options;
    QString failureStart; // empty: the connection is made
    QString failureEnd;

    bool fails() const { return !failureStart.isEmpty(); }
    bool failureMatches(const QString &text) const
    {
        return text.startsWith(failureStart) && text.endsWith(failureEnd);
    }
};

inline TlsRow fetchTlsRow()
{
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(int, mode);
    QFETCH(bool, trustCa);
    QFETCH(QByteArray, pin);
    QFETCH(QString, failureStart);
    QFETCH(QString, failureEnd);
    const QByteArray ca = trustCa ? MailServers::readFile(MailServers::tlsCaFile()) : QByteArray();
    return TlsRow{host, quint16(port), TlsOptions{TlsMode(mode), ca, pin}, failureStart,
                  failureEnd};
}

} // namespace pcntest
