/*
 * Adapts a Maildir and a sendmail command to the messaging-object interface the header declares.
 * Logon checks the Maildir and creates an inbox and an outbox LocalFolder. The inbox's Messages
 * lists the Maildir into a MessageCollection; GetFirst takes entries off the front and loads each
 * file into a LocalMessage, and LocalMessage::Delete removes that file. The outbox hands out an
 * empty collection, and Add makes a blank LocalMessage. Its recipients are resolved one by one,
 * then Send checks them through Update and streams the composed message into RunSendmail. Failures
 * come back as MailError values built from errno, MIME helper texts or the sendmail outcome.
 */
#include "engine/localmail/LocalMailSession.h"

#include "engine/FileErrors.h"
#include "engine/localmail/Sendmail.h"
#include "mailengine/mime/HtmlText.h"
#include "mailengine/mime/MimeComposer.h"
#include "mailengine/mime/MimeParser.h"
#include "mailengine/mime/AddressValidation.h"
#include "support/fileops/HomePath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace localmail
{

namespace
{

// Maps the errno to the engine's file error number and appends the path to its description, so the
// message names the file that failed.
MailError FileFailure(int err, const QString &path)
{
    const FileError e = FileErrorFromErrno(err);
    return {e.number, e.description + QStringLiteral(": ") + path};
}

// RFC 5322 dot-atom: the local part of an address (or a user name) that needs no quoting,
// so one entry of the list can never turn into several recipients in the To field.
bool IsDotAtom(const QString &s)
{
    static const QByteArray specials = "!#$%&'*+-/=?^_`{|}~";
    // Examples: "a.b" and "x+y" pass, while "", ".a", "a." and "a..b" fail here. "a b", "a,b" and
    // "a<b" fail in the loop below, because space, comma and angle brackets are not in the
    // specials list. Any character at or above 128 also fails.
    if (s.isEmpty() || s.startsWith(u'.') || s.endsWith(u'.') || s.contains(QStringLiteral("..")))
        return false;
    for (const QChar c : s) {
        const char16_t u = c.unicode();
        const bool alnum =
            (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
        if (!alnum && u != '.' && !(u < 128 && specials.contains(char(u))))
            return false;
    }
    return true;
}

// Reads a whole file, links not followed. 0 or the errno.
int ReadWholeFile(const QString &path, QByteArray &out)
{
    // O_NOFOLLOW makes open fail when the last path component is a symbolic link, so a link in the
    // Maildir is not read through; the errno is returned as is.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno;
    struct stat st;
    int err = ::fstat(fd, &st) == 0 ? 0 : errno;
    // A directory, device or pipe under a message's name is reported as ENOENT, which Load turns
    // into "the message is gone".
    if (err == 0 && !S_ISREG(st.st_mode))
        err = ENOENT;
    if (err == 0) {
        out.resize(qsizetype(st.st_size));
        qsizetype done = 0;
        // Reads until end of file rather than stopping at the fstat size. An interrupted read
        // (EINTR) is retried, and any other error ends the loop with its errno.
        while (err == 0) {
            if (done == out.size())
                out.resize(out.size() + 65536); // it grew since fstat
            const ssize_t n = ::read(fd, out.data() + done, size_t(out.size() - done));
            if (n < 0 && errno != EINTR)
                err = errno;
            else if (n == 0)
                break;
            else if (n > 0)
                done += n;
        }
        // Example: fstat gives 10 bytes and the first read fills them. The buffer then grows to
        // 65546, the next read returns 0, and the result is cut back to 10.
        out.truncate(done);
    }
    ::close(fd);
    return err;
}

} // namespace

// ------------------------------------------------------------------------ recipients

MailError Recipient::Resolve()
{
    // Cleared first, so a failed Resolve leaves the recipient unresolved even when an earlier call
    // succeeded.
    m_address.clear();
    const QString n = Name.trimmed();
    const qsizetype at = n.indexOf(u'@');
    bool ok = false;
    if (at < 0) {
        // For example, "alice" resolves and "-x" does not.
        ok = IsDotAtom(n) && !n.startsWith(u'-'); // a local user name
    } else {
        const QString domain = n.mid(at + 1);
        QString check = n;
        // With "@", the part before the first "@" must be a dot-atom. The domain "localhost" is
        // then accepted in any case; any other domain needs the whole trimmed name to pass
        // IsValidEmailAddress. Example: " Bob@LocalHost " resolves to "Bob@LocalHost".
        ok = IsDotAtom(n.left(at)) &&
             (domain.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
              IsValidEmailAddress(check));
    }
    if (!ok)
        return {CdoE_UNRESOLVED_RECIPIENT,
                QStringLiteral("The recipient \"") + Name + QStringLiteral("\" is not known")};
    m_address = n;
    return {};
}

Recipient &RecipientCollection::Add()
{
    // A deque keeps references to earlier recipients valid when later ones are added, so the
    // returned reference can still be filled in after further Adds.
    return m_items.emplace_back();
}

// ------------------------------------------------------------------------ attachments

QString Attachment::Fields(quint32 tag) const
{
    // Only the long-file-name tag has a value; every other tag yields an empty string.
    return tag == CdoPR_ATTACH_LONG_FILENAME ? m_fileName : QString();
}

MailError Attachment::WriteToFile(QIODevice &file) const
{
    QString why;
    // A part from a message beyond the decoder's limit holds the whole raw message and goes
    // through WriteWholeMessage; otherwise the single part's body is decoded into the file. Either
    // helper's failure text becomes the E_FAIL description.
    if (m_whole ? !mime::WriteWholeMessage(m_part, file, &why)
                : !mime::DecodePartBody(m_part, file, &why))
        return {E_FAIL, why};
    return {};
}

MailError AttachmentCollection::Add(const QString &name, const QString &source)
{
    const QFileInfo info(source);
    // The file is only checked here. It is read when Send composes the message, so it must still
    // exist then.
    if (!info.isFile() || !info.isReadable())
        return {MAPI_E_NOT_FOUND,
                QStringLiteral("The file ") + source + QStringLiteral(" was not found")};
    Attachment &a = m_items.emplace_back();
    a.m_fileName = name;
    a.m_source = source;
    return {};
}

// ------------------------------------------------------------------------ messages

MailError LocalMessage::Load(const maildir::Entry &entry)
{
    m_entry = entry;
    QByteArray raw;
    // ENOENT covers a file removed since the listing and a name that is no longer a regular file.
    // Both become MAPI_E_NOT_FOUND, which GetFirst's caller can pass over.
    if (const int err = ReadWholeFile(entry.path, raw)) {
        if (err == ENOENT)
            return {MAPI_E_NOT_FOUND, QStringLiteral("The message is gone: ") + entry.path};
        return FileFailure(err, entry.path);
    }
    const mime::ParsedMessage parsed = mime::ParseMessage(raw);
    // A blank From leaves the sender unset, so Sender() returns null. A From with only an address
    // uses that address as the name too.
    if (!parsed.from.trimmed().isEmpty()) {
        AddressEntry s = SplitMailbox(parsed.from);
        if (s.Name.isEmpty())
            s.Name = s.Address;
        m_sender = s;
    }
    Subject = parsed.Subject;

    // The text: the first text part that is no file, plain before HTML.
    const QList<mime::MimeLeafPart> leaves = mime::MessageLeafParts(raw, &m_limitExceeded);
    qsizetype text = -1;
    // The plain-text pass runs over all leaves first, and the HTML pass cannot replace a choice
    // once text is set, so plain text wins wherever it sits. Example: leaves [text/html,
    // text/plain, image/png "x.png"] give text = 1.
    for (const char *type : {"text/plain", "text/html"}) {
        for (qsizetype i = 0; i < leaves.size() && text < 0; ++i) {
            if (leaves[i].Type == type && leaves[i].FileName.isEmpty())
                text = i;
        }
    }
    // Without plain text the HTML body is also kept as a file of its own (the text says
    // what a reader of it sees), so nothing of what the message said is lost.
    const bool htmlOnly = text >= 0 && leaves[text].Type == "text/html";
    if (text >= 0)
        Text = mime::DecodePartText(leaves[text].Data);
    if (htmlOnly)
        Text = mime::HtmlToPlainText(Text);
    // The attachments: every other part that has a file name or is not text.
    for (qsizetype i = 0; i < leaves.size(); ++i) {
        const mime::MimeLeafPart &leaf = leaves[i];
        // Skipped are the chosen text leaf when it is plain, and any other text leaf without a
        // file name. In the example, leaves 0 and 1 are skipped and only x.png is attached. With
        // [text/html, application/pdf "a.pdf"], the HTML leaf is the text and also an unnamed
        // attachment, followed by a.pdf.
        if ((i == text && !htmlOnly) ||
            (i != text && leaf.FileName.isEmpty() && leaf.Type.startsWith("text/")))
            continue;
        Attachment &a = m_attachments.m_items.emplace_back();
        a.m_type = leaf.Type == "message/rfc822" ? CdoEmbeddedMessage : CdoFileData;
        a.m_fileName = leaf.FileName;
        a.m_part = leaf.Data;
        // Set on every attachment when the decoder hit its limit, so WriteToFile writes the part
        // unchanged instead of decoding it.
        a.m_whole = !m_limitExceeded.isEmpty();
    }
    return {};
}

MailError LocalMessage::Update()
{
    if (m_recipients.Count() == 0)
        return {CdoE_UNRESOLVED_RECIPIENT, QStringLiteral("The message has no recipient")};
    // Items are numbered from 1, as Item expects. The first unresolved recipient stops the check,
    // with its name in the text.
    for (int i = 1; i <= m_recipients.Count(); ++i) {
        if (!m_recipients.Item(i).Resolved())
            return {CdoE_UNRESOLVED_RECIPIENT, QStringLiteral("The recipient \"") +
                                                   m_recipients.Item(i).Name +
                                                   QStringLiteral("\" is not resolved")};
    }
    m_updated = true;
    return {};
}

MailError LocalMessage::Send(bool)
{
    // Update runs here only when the caller has not already run it successfully. After a
    // successful Update, the recipients are not checked again.
    if (!m_updated) {
        if (const MailError e = Update(); e.Failed())
            return e;
    }
    mimecompose::OutgoingMessage msg;
    msg.from = LocalSenderAddress();
    for (int i = 1; i <= m_recipients.Count(); ++i)
        msg.to << m_recipients.Item(i).Address();
    msg.subject = mimecompose::stripLineBreaks(Subject);
    msg.body = mimecompose::normalizeMessageText(Text.toUtf8());
    for (const Attachment &a : m_attachments.m_items)
        msg.attachments.append({a.m_source, a.m_fileName, false});
    // The stream composes the message piece by piece as RunSendmail pulls it, from the sender and
    // MessageIdentity given here.
    mimecompose::MessageStream stream(msg,
                                      mimecompose::ComposeContext::now(msg.from, MessageIdentity));
    // The command's outcome number and text become the MailError unchanged, so a sendmail exit
    // status shows up as the error number.
    const SendmailOutcome r = RunSendmail(m_session.SendmailCommand(), stream);
    if (!r.ok)
        return {r.number, r.text};
    return {};
}

MailError LocalMessage::Delete()
{
    // maildir::Remove also finds the file when a mail reader has moved or renamed it since the
    // listing. ENOENT comes back only when no file with its unique name is left.
    const int err = maildir::Remove(m_session.MaildirPath(), m_entry);
    if (err == ENOENT)
        return {MAPI_E_NOT_FOUND, QStringLiteral("The message is gone: ") + m_entry.path};
    if (err != 0)
        return FileFailure(err, m_entry.path);
    return {};
}

MailError MessageCollection::Add(std::shared_ptr<LocalMessage> &message)
{
    // Any message the pointer held is released. The new one has no Maildir entry, so its ID() is
    // empty.
    message.reset(new LocalMessage(m_session));
    return {};
}

MailError MessageCollection::GetFirst(std::shared_ptr<LocalMessage> &message)
{
    message.reset();
    if (m_entries.isEmpty())
        return {MAPI_E_NOT_FOUND, QStringLiteral("The folder holds no further message")};
    std::shared_ptr<LocalMessage> m(new LocalMessage(m_session));
    // takeFirst removes the entry before loading, so a message whose file has gone is passed over
    // and the next call moves on. Count shrinks with each call.
    const MailError e = m->Load(m_entries.takeFirst());
    if (!e.Failed())
        message = std::move(m);
    return e;
}

// ------------------------------------------------------------------------ folders, session

MailError LocalFolder::Messages(MessageCollection *&messages)
{
    // Each call builds a fresh collection and destroys the one the folder handed out before, so a
    // pointer from an earlier call must not be used after it.
    m_messages = std::make_unique<MessageCollection>(m_session);
    messages = m_messages.get();
    // The outbox collection stays empty; only the inbox reads the Maildir.
    if (!m_inbox)
        return {};
    QString failed;
    // failed holds the new/ or cur/ path that could not be opened.
    if (const int err = maildir::List(m_session.MaildirPath(), m_messages->m_entries, &failed))
        return FileFailure(err, failed);
    return {};
}

Session::Session(const QString &sendmailCommand) : m_sendmailCommand(sendmailCommand) {}

Session::~Session() = default;

MailError Session::Logon(const QString &ProfileName, const QString &, bool, bool, qintptr)
{
    // Example: a profile name "~/Maildir" is expanded by HomePath::Expand and must hold readable
    // new/ and cur/. The stored path is then made absolute and cleaned.
    const QString dir = HomePath::Expand(ProfileName.trimmed());
    if (dir.isEmpty() || !maildir::IsReadableMaildir(dir))
        return {MAPI_E_LOGON_FAILED, QStringLiteral("No readable Maildir at ") + QLatin1Char('"') +
                                         dir + QLatin1Char('"')};
    m_maildir = QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
    // A second Logon replaces both folders, and with them any collections they handed out.
    m_inbox = std::make_unique<LocalFolder>(*this, true);
    m_outbox = std::make_unique<LocalFolder>(*this, false);
    m_loggedOn = true;
    return {};
}

void Session::Logoff()
{
    // Only the flag changes. The folders stay, but Inbox, Outbox and DeliverNow refuse with
    // MAPI_E_NOT_INITIALIZED until the next Logon.
    m_loggedOn = false;
}

MailError Session::Outbox(LocalFolder *&folder)
{
    folder = m_loggedOn ? m_outbox.get() : nullptr;
    return m_loggedOn ? MailError()
                      : MailError{MAPI_E_NOT_INITIALIZED, QStringLiteral("Not logged on")};
}

MailError Session::Inbox(LocalFolder *&folder)
{
    folder = m_loggedOn ? m_inbox.get() : nullptr;
    return m_loggedOn ? MailError()
                      : MailError{MAPI_E_NOT_INITIALIZED, QStringLiteral("Not logged on")};
}

MailError Session::DeliverNow()
{
    return m_loggedOn ? MailError()
                      : MailError{MAPI_E_NOT_INITIALIZED, QStringLiteral("Not logged on")};
}

// ------------------------------------------------------------------------ addresses

QString LocalSenderAddress()
{
    QString user;
    struct passwd pw;
    struct passwd *found = nullptr;
    char buffer[4096];
    // The user name comes from the password database for the effective user. LOGNAME, then USER,
    // are tried only when that lookup fails or gives an empty name. Example: user alice on host
    // box gives "alice@box".
    if (::getpwuid_r(::geteuid(), &pw, buffer, sizeof buffer, &found) == 0 && found)
        user = QString::fromLocal8Bit(found->pw_name);
    if (user.isEmpty())
        user = qEnvironmentVariable("LOGNAME", qEnvironmentVariable("USER"));
    QString host = QSysInfo::machineHostName();
    if (host.isEmpty())
        host = QStringLiteral("localhost");
    return user + QLatin1Char('@') + host;
}

AddressEntry SplitMailbox(const QString &from)
{
    AddressEntry e;
    const QString s = from.trimmed();
    const qsizetype lt = s.lastIndexOf(u'<');
    if (s.endsWith(u'>') && lt >= 0) {
        e.Address = s.mid(lt + 1, s.size() - lt - 2).trimmed();
        e.Name = s.left(lt).trimmed();
    } else if (s.endsWith(u')') && s.indexOf(u'(') > 0) {
        const qsizetype open = s.indexOf(u'(');
        e.Address = s.left(open).trimmed();
        e.Name = s.mid(open + 1, s.size() - open - 2).trimmed();
    } else {
        e.Address = s;
    }
    if (e.Name.size() >= 2 && e.Name.startsWith(u'"') && e.Name.endsWith(u'"')) {
        QString unquoted;
        const QString inner = e.Name.mid(1, e.Name.size() - 2);
        for (qsizetype i = 0; i < inner.size(); ++i) {
            if (inner[i] == u'\\' && i + 1 < inner.size())
                ++i;
            unquoted += inner[i];
        }
        e.Name = unquoted;
    }
    return e;
}

} // namespace localmail
