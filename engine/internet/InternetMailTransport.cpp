#include "engine/internet/InternetMailTransport.h"

#include "engine/AgentEngine.h"
#include "engine/InboundFiles.h"
#include "mailengine/pop3/POP3_InMail.h"
#include "mailengine/smtp/SMTP_OutMail.h"
#include "mailengine/testcom/Test_Com.h"
#include "support/fileops/FileFunctions.h"

#include <QCoreApplication>
#include <QFile>

namespace
{

const QChar Q = QLatin1Char('"');
const QString kMasked = QStringLiteral("********");

QString JoinDir(const QString &dir, const QString &name)
{
    return dir.endsWith(QLatin1Char('/')) ? dir + name : dir + QLatin1Char('/') + name;
}

// The title of a box that names none: the program's own name.
QString DefaultBoxTitle()
{
    const QString name = QCoreApplication::applicationName();
    return name.isEmpty() ? QStringLiteral("pcneng3") : name;
}

} // namespace

InternetMailTransport::InternetMailTransport(AgentEngine &engine) : MailTransport(engine) {}

InternetMailTransport::~InternetMailTransport() = default;

// ------------------------------------------------------------------------ session

void InternetMailTransport::ForceHostConnetivity(const QString &HostType,
                                                 const QString &Loc_Pop3Server,
                                                 const QString &Loc_SmtpServer,
                                                 qint16 Loc_TimeOutSecs)
{
    Test_Com test;
    qint16 tries = 0;
    auto ping = [&](const QString &host) {
        QString h = host;
        qint16 secs = Loc_TimeOutSecs;
        test.TestHost(h, secs, tries);
    };
    if (HostType.compare(QLatin1String("ALL"), Qt::CaseInsensitive) == 0) {
        ping(Loc_Pop3Server);
        if (Loc_SmtpServer != Loc_Pop3Server)
            ping(Loc_SmtpServer);
    } else if (HostType.compare(QLatin1String("POP3"), Qt::CaseInsensitive) == 0) {
        ping(Loc_Pop3Server);
    } else if (HostType.compare(QLatin1String("SMTP"), Qt::CaseInsensitive) == 0) {
        ping(Loc_SmtpServer);
    }
}

SessionOpenResult InternetMailTransport::OpenSession(const ProfileRecord &profile)
{
    m_profile = profile;
    m_closed = false;
    if (!ConnectPop3(profile))
        return SessionOpenResult::Failed;
    if (!ConnectSmtp(profile)) {
        // Nothing was deleted yet: end the POP3 session politely rather than leave it open.
        m_pop3->DisConnectFromPop3Server();
        m_pop3.reset();
        return SessionOpenResult::Failed;
    }
    return SessionOpenResult::Opened;
}

bool InternetMailTransport::ConnectPop3(const ProfileRecord &p)
{
    m_pop3 = std::make_unique<POP3_InMail>();
    WireDebugEvents();
    m_pop3->SetSecurity(p.Pop3Security);

    auto attempt = [&](qint16 seconds) {
        m_pop3->SetTimeOutNSeconds(seconds);
        qint16 port = p.Pop3Port;
        return m_pop3->ConnectToPop3Server(p.MailUserName, p.MailPassword, p.Pop3Server, port);
    };
    if (attempt(10))
        return true;
    ForceHostConnetivity(QStringLiteral("POP3"), p.Pop3Server, QString(), p.ServerTimeout);
    if (attempt(p.ServerTimeout))
        return true;
    ProfileError(QStringLiteral("Error connecting to POP3 Server Server: ") +
                 Clean(m_pop3->GetLastError()));
    m_pop3.reset();
    return false;
}

bool InternetMailTransport::ConnectSmtp(const ProfileRecord &p)
{
    m_smtp = std::make_unique<SMTP_OutMail>();
    WireDebugEvents();
    // The order is the one the SMTP object expects: host checks are set before the host.
    m_smtp->setSMTPPort(quint16(p.SmtpPort));
    m_smtp->setSMTPHostValidation(SMTP_OutMail::VALIDATE_HOST_NONE);
    m_smtp->setEmailAddressValidation(SMTP_OutMail::VALIDATE_SYNTAX);
    m_smtp->setDelimiter(QStringLiteral(";"));
    m_smtp->setSMTPHost(p.SmtpServer);
    m_smtp->setFrom(p.FromAddress);
    m_smtp->setFromDisplayName(p.FromName);
    m_smtp->setUseAuthentication(p.SmtpAuthentication != 0);
    m_smtp->setUsePopAuthentication(p.Pop3BeforeSmtp != 0);
    m_smtp->setUsername(p.MailUserName);
    m_smtp->setPassword(p.MailPassword);
    m_smtp->setPOP3Port(quint16(p.Pop3Port));
    m_smtp->setPOP3Host(p.Pop3Server);
    m_smtp->setSMTPSecurity(p.SmtpSecurity);

    auto attempt = [&](short seconds) {
        m_smtp->setTimeOutNSeconds(seconds);
        return m_smtp->Connect();
    };
    if (attempt(10))
        return true;
    ForceHostConnetivity(QStringLiteral("SMTP"), QString(), p.SmtpServer, p.ServerTimeout);
    if (attempt(p.ServerTimeout))
        return true;
    ProfileError(QStringLiteral("Error connecting to SMTP Server: ") +
                 Clean(m_smtp->GetLastError()));
    m_smtp.reset();
    return false;
}

void InternetMailTransport::CloseSession()
{
    if (m_closed)
        return;
    m_closed = true;
    if (m_pop3 && !m_dropConnection) {
        // QUIT is what makes this session's deletions final.
        const bool committed = m_pop3->DisConnectFromPop3Server();
        if (committed && m_journal)
            m_journal->SessionCommitted(m_sawEveryMessage);
    }
    if (m_smtp)
        m_smtp->Disconnect();
    // The objects may still be on the call stack (a stop inside GetMail): they go with
    // this adapter, which the engine releases at its next safe point.
}

// ------------------------------------------------------------------------ sending

bool InternetMailTransport::SendMail(QString &DestAdreess, QString &FileToSend, QString &MsgSubject,
                                     QString &MsgText)
{
    return ExecSendInternetMail(DestAdreess, FileToSend, MsgSubject, MsgText);
}

bool InternetMailTransport::ExecSendInternetMail(QString &DestAdreess, QString &FileToSend,
                                                 QString &MsgSubject, QString &MsgText)
{
    MsgText = MsgText + QLatin1Char('\r') + QLatin1Char(' ');
    if (!FileFunctions::FileExists(FileToSend)) {
        const QString text = QStringLiteral("Attachment File Not Found: ") + FileToSend;
        m_engine.LogError(text);
        m_engine.Box(text);
        return false;
    }
    if (!m_smtp || m_closed)
        return false;
    m_smtp->setRecipient(DestAdreess);
    m_smtp->setSubject(MsgSubject);
    m_smtp->setMessage(MsgText);
    if (!FileToSend.isEmpty()) {
        // A message carries exactly one attachment, so a ";" in its path is part of a file
        // name, not a list separator: assigned under an empty delimiter, the path stays whole.
        m_smtp->setDelimiter(QString());
        m_smtp->setAttachment(FileToSend.trimmed());
        m_smtp->setDelimiter(QStringLiteral(";"));
    }
    if (m_smtp->send()) {
        // Before anything that could yield or fail: the server has the message now.
        m_engine.SendAccepted();
        m_engine.LogInformation(QStringLiteral("Message Successfully Sent"));
        return true;
    }
    ProfileError(QStringLiteral("Error sending message: ") + Clean(m_smtp->GetLastError()));
    return false;
}

// ------------------------------------------------------------------------ fetching

bool InternetMailTransport::GetMail(const QString &InboundDir, const QString &FileExtention,
                                    bool CreateInfFileInboundMsgs, bool CreateAttchsInMsgs,
                                    const QString &ResFilesExtention)
{
    return ExecGetInternetMail(InboundDir, FileExtention, CreateInfFileInboundMsgs,
                               CreateAttchsInMsgs, ResFilesExtention);
}

bool InternetMailTransport::ExecGetInternetMail(const QString &InboundDir,
                                                const QString &FileExtention,
                                                bool CreateInfFileInboundMsgs,
                                                bool CreateAttchsInMsgs,
                                                const QString &ResFilesExtention)
{
    if (!m_pop3 || m_closed)
        return false;
    // A stop is honoured within the message too: the wait for the server ends at once,
    // and the filing of the message stops at its next piece.
    auto stopping = [this] {
        m_engine.Yield();
        return m_engine.StopRequested();
    };
    connect(&m_engine, &AgentEngine::StopPending, m_pop3.get(), &POP3_InMail::AbortWait,
            Qt::UniqueConnection);
    m_pop3->SetCancelCheck(stopping);
    // The message in progress is abandoned (its temporaries go with its batch) and stays on
    // the server; the stop then closes the session and writes its lines.
    auto abandon = [this](bool dropConnection) {
        if (dropConnection)
            m_dropConnection = true;
        m_engine.CheckStop();
        return true;
    };
    const qint16 n = m_pop3->GetNMailsOnPop3Server(false);
    if (m_engine.StopRequested())
        return abandon(true);
    if (n < 1) {
        m_sawEveryMessage = true;
        return true;
    }
    m_engine.WriteSessionStartLine();

    // The mailbox is its user on its host (the port may change, behind a relay for one).
    m_journal.emplace(InboundDir, m_profile.MailUserName + QLatin1Char('@') +
                                      m_profile.Pop3Server.trimmed().toLower());
    m_journal->Load();

    InboundMessage m;
    for (qint16 i = n; i >= 1; --i) {
        m.Reset();
        if (m_engine.CheckStop())
            return true;
        m_engine.Yield();
        if (m_engine.StopRequested())
            return abandon(false); // asked during the yield: the message was not begun
        Pop3Mail mail;
        Pop3MailAttachmentList attachments;
        if (!m_pop3->GetMail(i, mail, attachments)) {
            if (m_engine.StopRequested())
                return abandon(true);
            const QString text = QStringLiteral("Error Retriving Message ") + QString::number(i) +
                                 QStringLiteral(": ") + Clean(m_pop3->GetLastError());
            m_engine.LogError(text);
            m_engine.Box(text);
            return false;
        }
        m_engine.Yield();

        m.sender = mail.from.isEmpty() ? QStringLiteral("???") : mail.from;
        m.subject = mail.Subject;
        m.text = mail.Message;
        m_engine.LogInformation(QStringLiteral("Processing New Message From: ") + m.sender);
        if (!mail.LimitExceeded.isEmpty()) {
            // Not taken apart: its one attachment file holds it as received.
            m_engine.LogAlert(QStringLiteral("Message Beyond A Limit (") + mail.LimitExceeded +
                              QStringLiteral("), Filed Whole As One File"));
            m.text = QStringLiteral("This message is beyond a limit of Parcelon (") +
                     mail.LimitExceeded +
                     QStringLiteral(") and is filed whole, as received, in the attachment file.");
        }

        const QByteArray fingerprint = FiledMessageJournal::Fingerprint(mail);
        if (m_journal->TakeFiled(fingerprint)) {
            // Filed at an earlier session whose deletion never became final.
            m_engine.LogInformation(
                QStringLiteral("Message Already Filed, Deleting It From The Server"));
        } else {
            InboundFileBatch batch(InboundDir);
            batch.SetCancelCheck(stopping);
            for (qint16 r = 1; r <= mail.AttachedFiles && r <= attachments.size(); ++r) {
                if (m_engine.StopRequested())
                    return abandon(false);
                const Pop3MailAttachments &att = attachments.at(r - 1);
                QString f = AttachmentFileName(att.Name, FileExtention);
                if (CreateAttchsInMsgs) {
                    f = batch.MakeUniqueName(JoinDir(InboundDir, f), CreateInfFileInboundMsgs
                                                                         ? ResFilesExtention
                                                                         : QString());
                    m_engine.LogInformation(QStringLiteral("Creating File: ") + f);
                    FileError err;
                    const QString temp = batch.TempPathFor(f, false, false, &err);
                    // The saver creates its file itself and never replaces one: hand it the
                    // reserved temporary name freed again.
                    bool saved = false;
                    QString why;
                    if (temp.isEmpty()) {
                        why = err.description;
                    } else {
                        QFile::remove(temp);
                        saved = m_pop3->SaveAttachmentDataToFile(att.Data, temp);
                        why = Clean(m_pop3->GetLastError());
                    }
                    if (!saved && m_engine.StopRequested())
                        return abandon(false);
                    if (!saved) {
                        const QString text = QStringLiteral("Cannot Create The File: ") + f +
                                             QStringLiteral(" - ") + why;
                        m_engine.LogError(text);
                        m_engine.Box(text);
                        return false;
                    }
                }
                m.attachmentNames << f;
                m_engine.Yield();
            }
            if (CreateInfFileInboundMsgs) {
                m_engine.Yield();
                if (!WriteResultFile(m_engine, InboundDir, m, ResFilesExtention, &batch))
                    return false;
                m_engine.Yield();
            }
            FileError err;
            QString failed;
            if (m_engine.StopRequested())
                return abandon(false);
            if (!batch.Commit(&err, &failed)) {
                if (m_engine.StopRequested())
                    return abandon(false);
                if (err.number == 70) {
                    const QString text = QStringLiteral("Cannot Create The File: ") + failed;
                    m_engine.LogError(text);
                    m_engine.Box(text);
                } else {
                    m_engine.LogError(FileErrorLogText(err));
                    m_engine.Box(FileErrorBoxText(err));
                }
                return false;
            }
            m_journal->AddFiled(fingerprint);
        }

        if (!m_pop3->DelMail(i)) {
            m_journal->KeepFiled(fingerprint);
            if (m_engine.StopRequested())
                return abandon(true);
            m_engine.LogError(QStringLiteral("Error Deleting Message ") + QString::number(i) +
                              QStringLiteral(": ") + Clean(m_pop3->GetLastError()));
            return false;
        }
        m_engine.LogInformation(QStringLiteral("Message Successfully Processed"));
    }
    m_sawEveryMessage = true;
    return true;
}

// ------------------------------------------------------------------------ logging

void InternetMailTransport::ProfileError(const QString &text)
{
    m_engine.LogError(QStringLiteral("Profile: ") + Q + m_engine.ActiveProfileName() + Q +
                      QLatin1Char(' ') + text);
    m_engine.Box(text);
}

QString InternetMailTransport::Clean(const QString &text) const
{
    const QString &pw = m_profile.MailPassword;
    // A very short password would mask ordinary words; those cannot be told apart anyway.
    if (pw.size() < 4 || !text.contains(pw))
        return text;
    QString out = text;
    out.replace(pw, kMasked);
    return out;
}

void InternetMailTransport::Debug(const QString &logText, const QString &boxText, int icon,
                                  const QString &title)
{
    if (!m_engine.ModeDebug())
        return;
    m_engine.Log().WriteLog(Clean(logText));
    m_engine.ShowBox(Clean(boxText), BoxIcon(icon), title);
}

void InternetMailTransport::WireDebugEvents()
{
    auto who = [this](const QString &proto) {
        return QStringLiteral("DEBUG ") + proto + QStringLiteral(": Profile ") + Q +
               m_engine.ActiveProfileName() + Q;
    };
    const int warning = int(BoxIcon::Warning);
    const int plain = int(BoxIcon::None);
    if (m_pop3 && !m_smtp) {
        connect(m_pop3.get(), &POP3_InMail::Pop3OperationFailed, this,
                [=, this](const QString &Explanation) {
                    const QString head = who(QStringLiteral("POP3"));
                    Debug(head + QLatin1Char(' ') + Explanation, head + Explanation, warning,
                          kBoxTitle);
                });
        connect(m_pop3.get(), &POP3_InMail::Pop3Status, this, [=, this](const QString &Status) {
            const QString t = who(QStringLiteral("POP3")) + QStringLiteral(" Status: ") + Status;
            Debug(t, t, warning, kBoxTitle);
        });
    }
    if (m_smtp) {
        connect(m_smtp.get(), &SMTP_OutMail::SendFailed, this, [=, this](QString &Explanation) {
            const QString head = who(QStringLiteral("SMTP"));
            Debug(head + QLatin1Char(' ') + Explanation, head + Explanation, warning, kBoxTitle);
        });
        connect(m_smtp.get(), &SMTP_OutMail::Progress, this, [=, this](int &PercentComplete) {
            const QString t = who(QStringLiteral("SMTP")) + QStringLiteral(" Percent Complete:") +
                              QString::number(PercentComplete);
            Debug(t, t, plain, DefaultBoxTitle());
        });
        connect(m_smtp.get(), &SMTP_OutMail::SendSuccesful, this, [=, this]() {
            const QString tail = QStringLiteral(": Profile ") + Q + m_engine.ActiveProfileName() +
                                 Q + QStringLiteral(" Message sent successful");
            Debug(QStringLiteral("DEBUG") + tail, QStringLiteral("DEBUG SMTP") + tail, plain,
                  DefaultBoxTitle());
        });
        connect(m_smtp.get(), &SMTP_OutMail::Status, this, [=, this](QString &Status) {
            const QString t = who(QStringLiteral("SMTP")) + QStringLiteral(" Status: ") + Status;
            Debug(t, t, plain, DefaultBoxTitle());
        });
    }
}
