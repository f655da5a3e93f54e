// OAuth 2.0 fields of a profile and the token store beside the profile file.
#include "config/store/ConfigTransfer.h"
#include "config/store/Mdl_FicheiroConf.h"
#include "config/store/OAuthTokenStore.h"
#include "config/store/PasswordProtection.h"
#include "config/store/ProfileText.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Mdl_FicheiroConf;

namespace
{

// Writes v as two little-endian bytes, so le16(4) is 04 00. Values are narrowed to qint16 first.
QByteArray le16(int v)
{
    char b[2];
    qToLittleEndian(qint16(v), b);
    return QByteArray(b, 2);
}

// A text field is its byte count followed by the bytes. text("INBOX") is 05 00 then the five
// letters, and text("") is just 00 00.
QByteArray text(const QByteArray &s)
{
    return le16(int(s.size())) + s;
}

// An OAuth profile using device sign-in, with every OAuth text other than the client secret filled
// in, so that the encoded block and the export have known values to check.
ProfileRecord oauthProfile()
{
    ProfileRecord r;
    r.RecordNumber = 2;
    r.Enabled = true;
    r.ProfileName = QStringLiteral("Orders");
    r.MailSystem = 2;
    r.Pop3Server = QStringLiteral("outlook.office365.com");
    r.MailUserName = QStringLiteral("orders@example.com");
    r.MailLogOn = LogOnMethod::OAuth2;
    r.OAuthProvider = OAuth::Provider::Other;
    r.OAuthSignInMethod = OAuthSignIn::Device;
    r.OAuthClientId = QStringLiteral("client-1");
    r.OAuthTokenUrl = QStringLiteral("https://id.example/token");
    r.OAuthDeviceUrl = QStringLiteral("https://id.example/device");
    r.OAuthScopes = QStringLiteral("mail offline_access");
    // 32 characters, the same length newTokenId produces.
    r.OAuthTokenId = QStringLiteral("0123456789abcdef0123456789abcdef");
    return r;
}

} // namespace

class TestOAuthStore : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_tmp;
    QString m_path;

private slots:
    // Runs before each test. The new QTemporaryDir replaces the previous one, and the
    // configuration directory variable points inside it, so no test sees files left by another.
    void init()
    {
        m_tmp = std::make_unique<QTemporaryDir>();
        qputenv("PARCELON_CONFIG_DIR", QFile::encodeName(m_tmp->path() + "/cfg"));
        QDir().mkpath(m_tmp->path() + "/cfg");
        m_path = m_tmp->path() + "/cfg/PCN3PF.PCF";
    }

    // Version 4 of the extension block, as the format describes it: the version 3 fields
    // (here their defaults), then the OAuth fields.
    void extensionVersion4Layout()
    {
        const ProfileRecord r = oauthProfile();
        const QByteArray bytes = encodeRecord(r);
        // The tag starts the extension block after the fixed fields, so it cannot sit at offset 0.
        const qsizetype at = bytes.indexOf("PCNX");
        QVERIFY(at > 0);
        // First come the version 3 fields at their defaults: two zero modes, two empty pins,
        // protocol 0, "INBOX", action 0, "Filed". Then come three 16-bit OAuth values and the
        // OAuth texts, from the client id to the token id, where unset texts are just 00 00.
        const QByteArray fields =
            le16(0) + le16(0) + text("") + text("") + le16(0) + text("INBOX") + le16(0) +
            text("Filed") + le16(1) + le16(0) + le16(1) + text("client-1") + text("") + text("") +
            text("") + text("https://id.example/token") + text("https://id.example/device") +
            text("mail offline_access") + text("") + text("0123456789abcdef0123456789abcdef");
        // Tag, version 4, and the byte length of the fields. The length is what lets an older
        // reader skip what it does not know.
        const QByteArray block = QByteArray("PCNX") + le16(4) + le16(int(fields.size())) + fields;
        QCOMPARE(bytes.mid(at, block.size()), block);
        ProfileRecord back;
        QVERIFY(decodeRecord(bytes, back));
        QCOMPARE(back, r);
    }

    // A reader of version 3 takes the fields it knows and skips the rest by the length:
    // the same bytes labelled version 3 read as the same profile without OAuth.
    void olderReaderSkipsTheOAuthFields()
    {
        ProfileRecord r = oauthProfile();
        // Non-default IMAP values show that the version 3 fields are still read once the label
        // says 3.
        r.InboundMailProtocol = InboundProtocol::Imap;
        r.ImapFolder = QStringLiteral("Orders");
        QByteArray bytes = encodeRecord(r);
        const qsizetype at = bytes.indexOf("PCNX");
        // Overwrites only the version, the two bytes after the 4-byte tag. The length still covers
        // the OAuth fields.
        bytes.replace(at + 4, 2, le16(3));
        ProfileRecord old;
        QVERIFY(decodeRecord(bytes, old));
        ProfileRecord expected = r;
        const ProfileRecord defaults;
        expected.MailLogOn = defaults.MailLogOn;
        expected.OAuthProvider = defaults.OAuthProvider;
        expected.OAuthSignInMethod = defaults.OAuthSignInMethod;
        expected.OAuthClientId = expected.OAuthTokenUrl = expected.OAuthDeviceUrl =
            expected.OAuthScopes = expected.OAuthTokenId = QString();
        QCOMPARE(old, expected);

        // A password profile is written as before version 4 existed.
        ProfileRecord plain = r;
        // The IMAP settings alone need version 3, so with the OAuth fields gone the writer drops
        // back to 3, not 4.
        plain.MailLogOn = LogOnMethod::Password;
        plain.OAuthProvider = defaults.OAuthProvider;
        plain.OAuthSignInMethod = defaults.OAuthSignInMethod;
        plain.OAuthClientId = plain.OAuthTokenUrl = plain.OAuthDeviceUrl = plain.OAuthScopes =
            plain.OAuthTokenId = QString();
        const QByteArray plainBytes = encodeRecord(plain);
        QCOMPARE(plainBytes.mid(plainBytes.indexOf("PCNX") + 4, 2), le16(3));
    }

    // The client secret is protected like the password; the refresh token is not in the
    // record at all.
    void secretProtectedTokenApart()
    {
        QVERIFY(CreateProfileFile(m_path));
        ProfileRecord r = oauthProfile();
        r.OAuthClientSecret = QStringLiteral("s3cr3t-value");
        QVERIFY(AddProfileRecord(m_path, r));
        QString error;
        // The token is kept apart from the profile file, under the profile's token id.
        QVERIFY2(
            OAuthTokenStore::save(r.OAuthTokenId, {QStringLiteral("RT-secret-1"), false}, error),
            qPrintable(error));
        QFile f(m_path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray file = f.readAll();
        QVERIFY(!file.contains("s3cr3t-value"));
        QVERIFY(!file.contains("RT-secret-1"));
        ProfileRecord back;
        QVERIFY(ReadProfileRecord(m_path, back, 2));
        // The record holds the secret only in protected form, and reading it back restores the
        // text.
        QCOMPARE(back.OAuthClientSecret, QStringLiteral("s3cr3t-value"));

        QFile token(OAuthTokenStore::directory() + u'/' + r.OAuthTokenId);
        QVERIFY(token.open(QIODevice::ReadOnly));
        const QByteArray stored = token.readAll();
        // The refresh token is wrapped in the same protected form that passwords use.
        QVERIFY(stored.startsWith(PasswordProtection::Prefix));
        QVERIFY(!stored.contains("RT-secret-1"));
        // Neither group nor others may read the token file.
        QCOMPARE(token.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

        // The export names the secret by reference and carries neither token nor key.
        QByteArray exported;
        QVERIFY(ConfigTransfer::ExportText(m_path, exported, error));
        QVERIFY(exported.contains("OAuthClientSecret=$PCN_OAUTH_SECRET_1\n"));
        QVERIFY(exported.contains("MailLogOn=OAuth2\n"));
        QVERIFY(exported.contains("OAuthSignInMethod=Device\n"));
        QVERIFY(!exported.contains("s3cr3t-value"));
        QVERIFY(!exported.contains("RT-secret-1"));
        QVERIFY(!exported.contains(r.OAuthTokenId.toLatin1()));

        // Read back, the text gives the same profile but for the key.
        ProfileText::Configuration conf;
        ProfileText::Error textError;
        // The secret comes in through the variable the export named, and unsetting it afterwards
        // keeps it out of later tests.
        qputenv("PCN_OAUTH_SECRET_1", "s3cr3t-value");
        QVERIFY(ProfileText::Read(exported, {}, conf, textError));
        qunsetenv("PCN_OAUTH_SECRET_1");
        ProfileRecord fromText = conf.Profiles.at(0).Record;
        // The text gives neither a record number nor a token id, so both are taken from the stored
        // record before the compare.
        fromText.RecordNumber = back.RecordNumber;
        fromText.OAuthTokenId = back.OAuthTokenId;
        fromText.WinMsgPassword = back.WinMsgPassword; // scrambled afresh on every read
        QCOMPARE(fromText, back);
    }

    void tokenStoreRoundTrip()
    {
        const QString id = OAuthTokenStore::newTokenId();
        QCOMPARE(id.size(), 32);
        // A new id has no stored token, so it is not signed in.
        QVERIFY(!OAuthTokenStore::isSignedIn(id));
        QString error;
        QVERIFY(OAuthTokenStore::save(id, {QStringLiteral("RT-1"), false}, error));
        QVERIFY(OAuthTokenStore::isSignedIn(id));
        ProfileTokenKeeper keeper(id);
        // Marking sign-in as needed makes the id read as signed out while its file stays in place.
        QVERIFY(keeper.markSignInNeeded(error));
        QVERIFY(!OAuthTokenStore::isSignedIn(id));
        QString token;
        QVERIFY(keeper.load(token, error));
        QVERIFY(token.isEmpty()); // a refused token is not offered again
        // Saving a new token through the keeper clears that mark.
        QVERIFY(keeper.save(QStringLiteral("RT-2"), error));
        QVERIFY(keeper.load(token, error));
        QCOMPARE(token, QStringLiteral("RT-2"));
        QVERIFY(OAuthTokenStore::remove(id, error));
        QVERIFY(!OAuthTokenStore::isSignedIn(id));
        // A key that is not one of ours never becomes a path.
        QVERIFY(!OAuthTokenStore::save(QStringLiteral("../../etc/x"), {QStringLiteral("t"), false},
                                       error));
    }

    // A process killed while it replaces the token, at whatever moment, leaves a token
    // that loads: the old one or the new one.
    void killedWriterLeavesOneValidToken()
    {
        const QString id = OAuthTokenStore::newTokenId();
        QString error;
        QVERIFY(OAuthTokenStore::save(id, {QStringLiteral("RT-A"), false}, error));
        for (int round = 0; round < 5; ++round) {
            const pid_t child = ::fork();
            QVERIFY(child >= 0);
            // The child never returns. It keeps replacing the token, alternating a 3000-character
            // value with a short one, so a kill can land in the middle of either size.
            if (child == 0) {
                const QString big = QString(3000, u'b');
                for (int i = 0;; ++i) {
                    QString e;
                    OAuthTokenStore::save(id, {i % 2 ? QStringLiteral("RT-A") : big, false}, e);
                }
            }
            // The wait differs each round (50, 87, 124, 161, 198 ms), so the kill lands at
            // different points of a write.
            QTest::qSleep(50 + round * 37);
            ::kill(child, SIGKILL);
            int status = 0;
            ::waitpid(child, &status, 0);
            OAuthTokenStore::Stored s;
            QVERIFY2(OAuthTokenStore::load(id, s, error), qPrintable(error));
            QVERIFY(s.RefreshToken == u"RT-A" || s.RefreshToken == QString(3000, u'b'));
        }
    }
};

QTEST_GUILESS_MAIN(TestOAuthStore)
#include "tst_oauthstore.moc"
