/*
 * Reads a local mail profile's inbox through the Session. Count fetches the inbox, delivers
 * pending mail and loads the message collection. Fetch ignores the index and takes the
 * collection's first message into m_current. Delete removes that message, so each Fetch must come
 * before its Delete. Failures are logged and shown by ReportMailError.
 */
#include "engine/localmail/LocalMailInbox.h"

#include "engine/MailTransport.h"

#include <QCryptographicHash>

namespace localmail
{

LocalMailInbox::LocalMailInbox(MailHost &engine, Session &session, const QString &inboundDir)
    : m_engine(engine), m_session(session), m_inboundDir(inboundDir)
{
}

int LocalMailInbox::Count()
{
    LocalFolder *inbox = nullptr;
    // Each step runs only if the one before succeeded; the first failure is the one reported.
    MailError e = m_session.Inbox(inbox);
    if (!e.Failed())
        e = m_session.DeliverNow();
    if (!e.Failed())
        e = inbox->Messages(m_messages);
    if (e.Failed()) {
        ReportMailError(m_engine, e);
        return -1;
    }
    return m_messages->Count();
}

InboundMailbox::FetchResult LocalMailInbox::Fetch(int, FetchedMessage &out)
{
    const MailError e = m_messages->GetFirst(m_current);
    // No first message means the collection is empty, reported as Gone rather than as an error.
    if (e.Number == MAPI_E_NOT_FOUND)
        return FetchResult::Gone;
    if (e.Failed()) {
        ReportMailError(m_engine, e);
        return FetchResult::Failed;
    }
    const std::shared_ptr<LocalMessage> cur = m_current;
    if (const AddressEntry *sender = cur->Sender())
        out.message.sender = sender->Name + QStringLiteral(" - ") + sender->Address;
    out.message.subject = cur->Subject;
    out.message.text = cur->Text;
    out.limitExceeded = cur->LimitExceeded();
    const AttachmentCollection &atts = cur->Attachments();
    // Attachment items are numbered from 1.
    for (int a = 1; a <= atts.Count(); ++a) {
        const Attachment *att = &atts.Item(a);
        // The writer keeps its message, and so the attachment, alive.
        out.attachments.append({att->Fields(CdoPR_ATTACH_LONG_FILENAME), att->Type() == CdoFileData,
                                [cur, att](QIODevice &file, QString *why) {
                                    const MailError w = att->WriteToFile(file);
                                    *why = w.Description;
                                    return !w.Failed();
                                }});
    }
    // The message ID as UTF-8, hashed with SHA-256, gives a 64-character hex fingerprint.
    out.fingerprint =
        QCryptographicHash::hash(cur->ID().toUtf8(), QCryptographicHash::Sha256).toHex();
    return FetchResult::Fetched;
}

bool LocalMailInbox::Delete(int)
{
    const MailError e = m_current->Delete();
    // Gone already (another reader took it): nothing is left to delete.
    if (e.Failed() && e.Number != MAPI_E_NOT_FOUND) {
        ReportMailError(m_engine, e);
        return false;
    }
    return true;
}

void LocalMailInbox::ReportCannotCreate(const QString &file, const FileError &error)
{
    // Error number 76 is reported as the inbound directory missing, naming the directory instead
    // of the file.
    const QString text = error.number == 76
                             ? QStringLiteral("Inbound Directory Not Found: ") + m_inboundDir
                             : QStringLiteral("Cannot Create The File: ") + file;
    m_engine.LogError(text);
    m_engine.Box(text);
}

QString LocalMailInbox::MailboxKey() const
{
    // The prefix keeps maildir keys apart from server mailbox keys.
    return QStringLiteral("maildir:") + m_session.MaildirPath();
}

void ReportMailError(MailHost &engine, const MailError &e)
{
    engine.LogError(QString::number(e.Number) + QLatin1Char(' ') + e.Description);
    // The log puts number and description on one line, while the box splits them with a carriage
    // return.
    engine.Box(QStringLiteral("Error :") + QString::number(e.Number) + QLatin1Char('\r') +
               e.Description);
}

} // namespace localmail
