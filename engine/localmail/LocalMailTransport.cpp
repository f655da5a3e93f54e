/*
 * Drives one profile's pass over the local mail system. OpenSession creates a Session for the
 * configured sendmail command and logs on to the profile's Maildir. SendMail builds one outbox
 * message per call, and GetMail hands the inbox to the InboundFiler. CloseSession makes the
 * filer's deletions final and then logs off. With a closed or never opened session, SendMail and
 * GetMail return false before touching the session.
 */
#include "engine/localmail/LocalMailTransport.h"

#include "config/store/Mdl_FicheiroConf.h"
#include "engine/localmail/LocalMailInbox.h"
#include "support/fileops/FileFunctions.h"

using namespace localmail;

namespace
{

const QChar Q = QLatin1Char('"');

} // namespace

LocalMailTransport::LocalMailTransport(MailHost &engine) : MailTransport(engine), m_filer(engine) {}

// ------------------------------------------------------------------------ session

SessionOpenResult LocalMailTransport::OpenSession(const ProfileRecord &profile)
{
    // Each open starts a new Session, dropping the previous one, and clears m_closed so
    // CloseSession acts again.
    m_session = std::make_unique<Session>(m_engine.Settings().SendmailCommand);
    m_closed = false;
    const MailError e =
        m_session->Logon(profile.WinMsgProfile,
                         Mdl_FicheiroConf::UnscrambleText(profile.WinMsgPassword), false, true, 0);
    // The engine logs a refused logon and keeps the profile off until its next start.
    if (e.Number == MAPI_E_LOGON_FAILED)
        return SessionOpenResult::LogonRefused;
    // Any other failure fails this pass only, and MAPI_E_NOT_INITIALIZED is counted as opened.
    if (e.Failed() && e.Number != MAPI_E_NOT_INITIALIZED)
        return SessionOpenResult::PassError;
    return SessionOpenResult::Opened;
}

void LocalMailTransport::CloseSession()
{
    // m_closed makes a second call a no-op, so the filer's deletions are made final once per
    // opened session.
    if (m_closed || !m_session)
        return;
    m_closed = true;
    // A file deleted from the Maildir is gone for good.
    m_filer.DeletionsFinal();
    m_session->Logoff();
}

// ------------------------------------------------------------------------ sending

bool LocalMailTransport::SendMail(QString &DestAdreess, QString &FileToSend, QString &MsgSubject,
                                  QString &MsgText)
{
    if (!BeginSend(FileToSend, MsgText))
        return false;
    // Maps the failing call's number to a report. MAPI_E_NOT_FOUND is reported as the attachment
    // file not found, and CdoE_UNRESOLVED_RECIPIENT is logged and boxed with the whole destination
    // string. Anything else goes through ReportMailError. It always yields false, so each failure
    // path can return it.
    auto fail = [&](const MailError &e) {
        if (e.Number == MAPI_E_NOT_FOUND) {
            AttachmentNotFound(FileToSend);
        } else if (e.Number == CdoE_UNRESOLVED_RECIPIENT) {
            const QString text =
                QStringLiteral("Destination Address Not Found or Invalid: ") + Q + DestAdreess + Q;
            m_engine.LogError(text);
            m_engine.Box(text);
        } else {
            ReportMailError(m_engine, e);
        }
        return false;
    };
    // Checked after BeginSend, so a closed session still goes through BeginSend but then returns
    // false with no report.
    if (m_closed || !m_session)
        return false;

    const QString name = FileFunctions::GetFileNameFromPath(FileToSend);
    // Every part is a recipient, an empty one too: it does not resolve.
    const QStringList parts = DestAdreess.split(QLatin1Char(';'));
    LocalFolder *outbox = nullptr;
    MessageCollection *messages = nullptr;
    std::shared_ptr<LocalMessage> msg;
    MailError e = m_session->Outbox(outbox);
    if (!e.Failed())
        e = outbox->Messages(messages);
    if (!e.Failed())
        e = messages->Add(msg);
    if (e.Failed())
        return fail(e);
    // Each recipient is resolved as it is added, so the first bad one stops the send before
    // subject, text or attachment are set.
    for (const QString &part : parts) {
        Recipient &r = msg->Recipients().Add();
        r.Name = part;
        r.Type = CdoTo;
        if ((e = r.Resolve()).Failed())
            return fail(e);
    }
    msg->Subject = MsgSubject;
    msg->Text = MsgText;
    msg->MessageIdentity = m_engine.MessageIdentity();
    // An empty FileToSend sends the text alone. The attachment is named by the file's name without
    // its directory.
    if (!FileToSend.isEmpty() && (e = msg->Attachments().Add(name, FileToSend)).Failed())
        return fail(e);
    // Update runs here, so Send does not run it again.
    if ((e = msg->Update()).Failed() || (e = msg->Send(false)).Failed())
        return fail(e);
    m_engine.SendAccepted(); // before the log line: the mail system has the message now
    m_engine.LogInformation(QStringLiteral("Message Successfully Sent"));
    return true;
}

// ------------------------------------------------------------------------ fetching

bool LocalMailTransport::GetMail(const QString &InboundDir, const QString &FileExtention,
                                 bool CreateInfFileInboundMsgs, bool CreateAttchsInMsgs,
                                 const QString &ResFilesExtention)
{
    if (m_closed || !m_session)
        return false;
    // The inbox wrapper lives only for this call; the filer takes messages from it and deletes
    // each filed one.
    LocalMailInbox inbox(m_engine, *m_session, InboundDir);
    return m_filer.FileMessages(inbox, InboundDir, FileExtention, CreateInfFileInboundMsgs,
                                CreateAttchsInMsgs, ResFilesExtention);
}
