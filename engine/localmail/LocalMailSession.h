#pragma once
// The local mail system as a session of messaging objects: a session over one Maildir
// (the inbox, as the local mail server delivers into it) and the sendmail interface (the
// outbox). It has exactly the objects and members the engine uses, with the messaging
// platform's names and result codes, so the adapter reads as the engine's algorithms
// do. Every call that can fail returns a MailError; nothing throws.

#include "engine/localmail/Maildir.h"

#include <QByteArray>
#include <QString>

#include <deque>
#include <memory>
#include <optional>

class QIODevice;

namespace localmail
{

// Result codes, numbered as the messaging platform numbers them.
inline constexpr qint32 MAPI_E_LOGON_FAILED = qint32(0x80040111);
inline constexpr qint32 MAPI_E_NOT_INITIALIZED = qint32(0x80040605);
inline constexpr qint32 MAPI_E_NOT_FOUND = qint32(0x8004010F);
inline constexpr qint32 E_FAIL = qint32(0x80004005);
// A recipient that cannot be resolved to an address.
inline constexpr qint32 CdoE_UNRESOLVED_RECIPIENT = 32014;

// Recipient type: a primary ("To") recipient.
inline constexpr int CdoTo = 1;
// Attachment types: file data, and an attached message (which is not saved as a file).
inline constexpr int CdoFileData = 1;
inline constexpr int CdoEmbeddedMessage = 4;
// The field that holds an attachment's long file name.
inline constexpr quint32 CdoPR_ATTACH_LONG_FILENAME = 0x3707001E;

struct MailError {
    qint32 Number = 0;
    QString Description;
    bool Failed() const { return Number != 0; }
};

// Sender of an inbox message.
struct AddressEntry {
    QString Name;
    QString Address;
};

class Recipient
{
public:
    QString Name;
    int Type = CdoTo;
    // Checks Name as a local mail recipient: a local user name ("alice"), user@localhost,
    // or an address the address check accepts. Sets Address, or fails with
    // CdoE_UNRESOLVED_RECIPIENT.
    MailError Resolve();
    QString Address() const { return m_address; }
    bool Resolved() const { return !m_address.isEmpty(); }

private:
    QString m_address;
};

class RecipientCollection
{
public:
    Recipient &Add();
    int Count() const { return int(m_items.size()); }
    Recipient &Item(int index) { return m_items.at(size_t(index - 1)); }

private:
    std::deque<Recipient> m_items;
};

class Attachment
{
public:
    int Type() const { return m_type; }
    // The value of a field; CdoPR_ATTACH_LONG_FILENAME is the file name (empty when the
    // attachment has none), other fields are empty.
    QString Fields(quint32 tag) const;
    // Writes the attachment's data, decoded, into an open file; E_FAIL when that fails.
    MailError WriteToFile(QIODevice &file) const;

private:
    friend class AttachmentCollection;
    friend class LocalMessage;
    int m_type = CdoFileData;
    QString m_fileName;
    QByteArray m_part;    // inbox: the raw MIME part
    bool m_whole = false; // m_part is a whole message beyond a limit, written as it is
    QString m_source;     // outbox: the file to attach
};

class AttachmentCollection
{
public:
    // Outbox: attaches the file source under name (position and type left to their
    // defaults); MAPI_E_NOT_FOUND when source is not a readable plain file.
    MailError Add(const QString &name, const QString &source);
    int Count() const { return int(m_items.size()); }
    const Attachment &Item(int index) const { return m_items.at(size_t(index - 1)); }

private:
    friend class LocalMessage;
    std::deque<Attachment> m_items;
};

class Session;

class LocalMessage
{
public:
    QString Subject;
    QString Text;
    // Outbox: what the message is, for its Message-ID (mimecompose::makeMessageId).
    QByteArray MessageIdentity;

    RecipientCollection &Recipients() { return m_recipients; }
    AttachmentCollection &Attachments() { return m_attachments; }
    // The inbox message's sender; null when it names none.
    const AddressEntry *Sender() const { return m_sender ? &*m_sender : nullptr; }
    // Identifies an inbox message for as long as it is in the Maildir.
    QString ID() const { return m_entry.uniqueName; }
    // Empty, or why the inbox message is beyond a limit of the decoder: it is then not
    // taken apart, and its one attachment is the whole message as received.
    QString LimitExceeded() const { return m_limitExceeded; }

    // Outbox: checks the message before it is sent (every recipient resolved).
    MailError Update();
    // Outbox: composes the message and hands it to the sendmail command.
    MailError Send(bool showDialog);
    // Inbox: removes the message from the Maildir; MAPI_E_NOT_FOUND when it is gone.
    MailError Delete();

private:
    friend class MessageCollection;
    explicit LocalMessage(Session &session) : m_session(session) {}
    MailError Load(const maildir::Entry &entry);

    Session &m_session;
    RecipientCollection m_recipients;
    AttachmentCollection m_attachments;
    std::optional<AddressEntry> m_sender;
    maildir::Entry m_entry;
    QString m_limitExceeded;
    bool m_updated = false;
};

class MessageCollection
{
public:
    explicit MessageCollection(Session &session) : m_session(session) {}
    // Outbox: a new message.
    MailError Add(std::shared_ptr<LocalMessage> &message);
    // Inbox: the messages as listed when the collection was taken.
    int Count() const { return int(m_entries.size()); }
    // Inbox: the first message that was neither taken before nor deleted, read from its
    // file; MAPI_E_NOT_FOUND (and it is passed over) when its file has gone meanwhile.
    MailError GetFirst(std::shared_ptr<LocalMessage> &message);

private:
    friend class LocalFolder;
    Session &m_session;
    QList<maildir::Entry> m_entries;
};

class LocalFolder
{
public:
    explicit LocalFolder(Session &session, bool inbox) : m_session(session), m_inbox(inbox) {}
    // The inbox lists the Maildir now, in delivery order.
    MailError Messages(MessageCollection *&messages);

private:
    Session &m_session;
    bool m_inbox;
    std::unique_ptr<MessageCollection> m_messages;
};

class Session
{
public:
    // sendmailCommand: the command that takes a message on its standard input.
    explicit Session(const QString &sendmailCommand);
    ~Session();

    // The profile name is the Maildir ("~" for the home directory); the password, dialog
    // and window arguments have no use here. MAPI_E_LOGON_FAILED when the Maildir does
    // not exist or cannot be read.
    MailError Logon(const QString &ProfileName, const QString &ProfilePassword, bool ShowDialog,
                    bool NewSession, qintptr ParentWindow);
    void Logoff();
    MailError Outbox(LocalFolder *&folder);
    MailError Inbox(LocalFolder *&folder);
    // Mail reaches the Maildir through the mail server and leaves at Send: nothing waits
    // to be delivered.
    MailError DeliverNow();

    QString MaildirPath() const { return m_maildir; }
    QString SendmailCommand() const { return m_sendmailCommand; }

private:
    QString m_sendmailCommand;
    QString m_maildir;
    bool m_loggedOn = false;
    std::unique_ptr<LocalFolder> m_inbox;
    std::unique_ptr<LocalFolder> m_outbox;
};

// The sender as a local mail user sends: the login user at the local host name.
QString LocalSenderAddress();

// "Name <address>", "address (Name)", "address": the display name and the address of a
// From field's (decoded) text. The name is empty when there is none.
AddressEntry SplitMailbox(const QString &from);

} // namespace localmail
