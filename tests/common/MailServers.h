#pragma once
// Access for tests to the private mail servers that scripts/mailservers.sh starts (CTest
// fixture "mailservers"). Settings come from <build dir>/mailservers/env, or from the file
// named by PCN_MAILSERVERS_ENV. A missing file is a test failure, never a skip: a test that
// needs the servers must not pass without them.
//
//   void initTestCase() { PCN_REQUIRE_MAILSERVERS(); }
//   const int port = pcntest::MailServers::value("PCN_POP3_PORT").toInt();

#include "tests/common/EnvFile.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QThread>
#include <QUuid>

#include <unistd.h>

namespace pcntest
{

class MailServers
{
public:
    static QString envPath()
    {
        const QByteArray over = qgetenv("PCN_MAILSERVERS_ENV");
        if (!over.isEmpty())
            return QString::fromLocal8Bit(over);
#ifdef PCN_BIN_DIR
        return QDir::cleanPath(QStringLiteral(PCN_BIN_DIR "/../mailservers/env"));
#else
        return QString();
#endif
    }

    static QHash<QString, QString> parse(const QByteArray &text)
    {
        return EnvFile::parse(text);
    }

    // False with a reason when the env file is missing or incomplete.
    static bool available(QString *why = nullptr)
    {
        return file().available(
            {"PCN_MAIL_HOST", "PCN_POP3_PORT", "PCN_SMTP_PORT", "PCN_MAIL_DOMAIN", "PCN_MAIL_USERS",
             "PCN_POP3S_PORT", "PCN_SMTPS_PORT", "PCN_SUBMISSION_PORT", "PCN_SMTPS_SELFSIGNED_PORT",
             "PCN_SELFSIGNED_HOST", "PCN_TLS_CA_FILE", "PCN_TLS_SELFSIGNED_CERT", "PCN_IMAP_PORT",
             "PCN_IMAPS_PORT"},
            why);
    }

    // The value of KEY; an unknown key or a missing file fails the current test.
    static QString value(const QString &key)
    {
        return file().value(key);
    }

    static QString host()
    {
        return value(QStringLiteral("PCN_MAIL_HOST"));
    }
    static quint16 pop3Port()
    {
        return quint16(value(QStringLiteral("PCN_POP3_PORT")).toUInt());
    }
    static quint16 smtpPort()
    {
        return quint16(value(QStringLiteral("PCN_SMTP_PORT")).toUInt());
    }
    // TLS (scripts/mailservers.sh): POP3 with STLS on pop3Port(), POP3S, SMTPS, submission
    // with STARTTLS required before AUTH; all signed by the test CA of tlsCaFile().
    static quint16 pop3sPort()
    {
        return quint16(value(QStringLiteral("PCN_POP3S_PORT")).toUInt());
    }
    // IMAP on the same Maildirs: STARTTLS offered on imapPort(), TLS from the start on
    // imapsPort(); the certificates are those of the POP3 ports.
    static quint16 imapPort()
    {
        return quint16(value(QStringLiteral("PCN_IMAP_PORT")).toUInt());
    }
    static quint16 imapsPort()
    {
        return quint16(value(QStringLiteral("PCN_IMAPS_PORT")).toUInt());
    }
    static quint16 smtpsPort()
    {
        return quint16(value(QStringLiteral("PCN_SMTPS_PORT")).toUInt());
    }
    static quint16 submissionPort()
    {
        return quint16(value(QStringLiteral("PCN_SUBMISSION_PORT")).toUInt());
    }
    static QString tlsCaFile()
    {
        return value(QStringLiteral("PCN_TLS_CA_FILE"));
    }
    // A self-signed certificate, shown by Dovecot at selfSignedHost() (both POP3 ports) and
    // by Postfix at smtpsSelfSignedPort() (TLS from the start).
    static QString selfSignedHost()
    {
        return value(QStringLiteral("PCN_SELFSIGNED_HOST"));
    }
    static quint16 smtpsSelfSignedPort()
    {
        return quint16(value(QStringLiteral("PCN_SMTPS_SELFSIGNED_PORT")).toUInt());
    }
    static QString selfSignedCertFile()
    {
        return value(QStringLiteral("PCN_TLS_SELFSIGNED_CERT"));
    }

    // GNU Mailutils' pop3d and imap4d on the same Maildirs and passwords: STLS / STARTTLS
    // offered on the plain ports, TLS from the start on the others, test CA. Users log in
    // with their address; IMAP folders other than INBOX are Maildirs in muHome(user).
    static quint16 muPop3Port()
    {
        return quint16(value(QStringLiteral("PCN_MU_POP3_PORT")).toUInt());
    }
    static quint16 muPop3sPort()
    {
        return quint16(value(QStringLiteral("PCN_MU_POP3S_PORT")).toUInt());
    }
    static quint16 muImapPort()
    {
        return quint16(value(QStringLiteral("PCN_MU_IMAP_PORT")).toUInt());
    }
    static quint16 muImapsPort()
    {
        return quint16(value(QStringLiteral("PCN_MU_IMAPS_PORT")).toUInt());
    }
    static QString muHome(const QString &user)
    {
        return value(QStringLiteral("PCN_MU_HOME_") + user);
    }

    // aiosmtpd (scripts/mailservers-aiosmtpd.py): AUTH LOGIN and PLAIN, optional, names
    // matched case-sensitively; delivers into the Maildirs. aiosmtpdPort() offers STARTTLS,
    // aiosmtpdSmtpsPort() is TLS from the start, aiosmtpdNo8bitPort() lacks 8BITMIME and
    // refuses BODY=8BITMIME, aiosmtpdGreylistPort() answers 451 to the first RCPT of each
    // sender and recipient pair.
    static quint16 aiosmtpdPort()
    {
        return quint16(value(QStringLiteral("PCN_AIOSMTPD_PORT")).toUInt());
    }
    static quint16 aiosmtpdSmtpsPort()
    {
        return quint16(value(QStringLiteral("PCN_AIOSMTPD_SMTPS_PORT")).toUInt());
    }
    static quint16 aiosmtpdNo8bitPort()
    {
        return quint16(value(QStringLiteral("PCN_AIOSMTPD_NO8BIT_PORT")).toUInt());
    }
    static quint16 aiosmtpdGreylistPort()
    {
        return quint16(value(QStringLiteral("PCN_AIOSMTPD_GREYLIST_PORT")).toUInt());
    }
    // What aiosmtpd accepted, oldest first, one object per message: server (starttls,
    // smtps, no8bit, greylist), tls, auth_login (null without AUTH), mail_from,
    // mail_options (e.g. "BODY=8BITMIME"), rcpt_tos, size, eight_bit, files (in the
    // Maildirs).
    static QList<QJsonObject> aiosmtpdReceived()
    {
        QList<QJsonObject> out;
        QFile f(value(QStringLiteral("PCN_AIOSMTPD_RECORD")));
        if (!f.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray &line : f.readAll().split('\n')) {
            const QJsonDocument d = QJsonDocument::fromJson(line);
            if (d.isObject())
                out << d.object();
        }
        return out;
    }
    static QByteArray readFile(const QString &path)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            QTest::qFail(qPrintable(QStringLiteral("cannot read %1").arg(path)), __FILE__,
                         __LINE__);
            return QByteArray();
        }
        return f.readAll();
    }

    static QString domain()
    {
        return value(QStringLiteral("PCN_MAIL_DOMAIN"));
    }
    static QString password(const QString &user)
    {
        return value(QStringLiteral("PCN_PASSWORD_") + user);
    }
    static QString maildir(const QString &user)
    {
        return value(QStringLiteral("PCN_MAILDIR_") + user);
    }
    static QString address(const QString &user)
    {
        return user + QLatin1Char('@') + domain();
    }
    // The user whose Maildir a Local Mail profile reads (no POP3 login).
    static QString localUser()
    {
        return value(QStringLiteral("PCN_LOCAL_USER"));
    }
    // The sendmail command of these servers' Postfix, recipients taken from the headers.
    static QString sendmailCommand()
    {
        return value(QStringLiteral("PCN_SENDMAIL_COMMAND"));
    }

    // Hands MESSAGE to Postfix through its sendmail command, as a local program would.
    static bool submit(const QByteArray &message)
    {
        QStringList args = QProcess::splitCommand(sendmailCommand());
        if (args.isEmpty())
            return false;
        QProcess p;
        p.start(args.takeFirst(), args);
        if (!p.waitForStarted(10000))
            return false;
        p.write(message);
        p.closeWriteChannel();
        return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit &&
               p.exitCode() == 0;
    }

    // Names of the messages waiting in new/ and cur/ of USER's Maildir.
    static QStringList messages(const QString &user)
    {
        QStringList out;
        const QString md = maildir(user);
        for (const char *sub : {"new", "cur"}) {
            const QDir d(md + QLatin1Char('/') + QLatin1String(sub));
            for (const QString &n : d.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name))
                out << QLatin1String(sub) + QLatin1Char('/') + n;
        }
        return out;
    }

    // Waits until USER's Maildir holds at least COUNT messages (Postfix delivers after the
    // SMTP session ends). Returns the number found.
    static int waitForMessages(const QString &user, int count, int timeoutMs = 30000)
    {
        QElapsedTimer t;
        t.start();
        int n = int(messages(user).size());
        while (n < count && t.elapsed() < timeoutMs) {
            QThread::msleep(50);
            n = int(messages(user).size());
        }
        return n;
    }

    // Removes every message of USER's Maildir.
    static void clearMaildir(const QString &user)
    {
        const QString md = maildir(user);
        for (const QString &m : messages(user))
            QFile::remove(md + QLatin1Char('/') + m);
    }

    // Puts MESSAGE into USER's Maildir as a delivery agent would: written into tmp/,
    // owned by the mail user, then renamed into new/. Returns the path in new/.
    static QString deliver(const QString &user, const QByteArray &message)
    {
        return deliverInto(maildir(user), message);
    }
    // The same into the Maildir at MD (another server's mailbox).
    static QString deliverInto(const QString &md, const QByteArray &message)
    {
        const QString name = QStringLiteral("%1.pcn%2.test")
                                 .arg(QDateTime::currentSecsSinceEpoch())
                                 .arg(QUuid::createUuid().toString(QUuid::Id128));
        const QString tmp = md + QStringLiteral("/tmp/") + name;
        const QString fin = md + QStringLiteral("/new/") + name;
        QFile f(tmp);
        if (!f.open(QIODevice::WriteOnly) || f.write(message) != message.size() || !f.flush()) {
            QTest::qFail(qPrintable(QStringLiteral("cannot write %1").arg(tmp)), __FILE__,
                         __LINE__);
            return QString();
        }
        ::fsync(f.handle());
        f.close();
        const QFileInfo dirInfo(md);
        if (::chown(QFile::encodeName(tmp).constData(), dirInfo.ownerId(), dirInfo.groupId()) !=
                0 &&
            ::geteuid() == 0) {
            QTest::qFail(qPrintable(QStringLiteral("cannot chown %1").arg(tmp)), __FILE__,
                         __LINE__);
            return QString();
        }
        if (!QFile::rename(tmp, fin)) {
            QTest::qFail(qPrintable(QStringLiteral("cannot move %1 into new/").arg(tmp)), __FILE__,
                         __LINE__);
            return QString();
        }
        return fin;
    }

private:
    static const EnvFile &file()
    {
        static const EnvFile f(envPath(),
                               QStringLiteral("run the CTest fixture mailservers_start, or "
                                              "scripts/mailservers.sh start <build>/mailservers"));
        return f;
    }
};

} // namespace pcntest

#define PCN_REQUIRE_MAILSERVERS()                                                                  \
    do {                                                                                           \
        QString pcnWhy_;                                                                           \
        if (!pcntest::MailServers::available(&pcnWhy_))                                            \
            QFAIL(qPrintable(pcnWhy_));                                                            \
    } while (0)
