#include "config/store/Mdl_FicheiroConf.h"

#include "config/store/MdlRegistry.h"
#include "config/store/PasswordProtection.h"
#include "config/store/StoreMessages.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QVector>
#include <QtEndian>

namespace Mdl_FicheiroConf
{

namespace
{

constexpr char ExtensionTag[] = "PCNX";
// Version 1: Pop3Security and SmtpSecurity (16-bit each). Version 2 appends the two
// certificate pins (16-bit byte count and bytes each). Version 3 appends the inbound
// protocol (16-bit), the IMAP folder (text), the action after filing (16-bit) and its
// folder (text). A record is written at the lowest version that holds its values, so a
// POP3 record without pins stays byte for byte as before either existed. Version 4 appends
// the OAuth 2.0 fields: log-on method, provider and sign-in method (16-bit each), then the
// client ID, the protected client secret, the issuer, the three endpoints, the scopes, the
// token command and the token store key (texts).
constexpr qint16 ExtensionVersionModes = 1;
constexpr qint16 ExtensionVersionPins = 2;
constexpr qint16 ExtensionVersionImap = 3;
constexpr qint16 ExtensionVersionOAuth = 4;
// The largest record number a 16-bit result (FindProfileByName) can name.
constexpr qint32 MaxRecordNumber = 32767;

class Writer
{
public:
    void i32(qint32 v)
    {
        char b[4];
        qToLittleEndian(v, b);
        m_out.append(b, 4);
    }
    void i16(qint16 v)
    {
        char b[2];
        qToLittleEndian(v, b);
        m_out.append(b, 2);
    }
    void boolean(bool v) { i16(v ? -1 : 0); }
    void text(const QString &s) { bytes(s.toUtf8()); }
    void bytes(const QByteArray &b)
    {
        if (b.size() > RecordLength)
            m_tooLong = true;
        i16(qint16(b.size()));
        m_out.append(b);
    }
    void raw(const char *data, int len) { m_out.append(data, len); }

    QByteArray m_out;
    bool m_tooLong = false;
};

class Reader
{
public:
    explicit Reader(const QByteArray &in) : m_in(in) {}
    bool i32(qint32 &v)
    {
        if (!need(4))
            return false;
        v = qFromLittleEndian<qint32>(m_in.constData() + m_pos);
        m_pos += 4;
        return true;
    }
    bool i16(qint16 &v)
    {
        if (!need(2))
            return false;
        v = qFromLittleEndian<qint16>(m_in.constData() + m_pos);
        m_pos += 2;
        return true;
    }
    bool boolean(bool &v)
    {
        qint16 x = 0;
        if (!i16(x))
            return false;
        v = x != 0;
        return true;
    }
    bool text(QString &s)
    {
        QByteArray b;
        if (!bytes(b))
            return false;
        s = QString::fromUtf8(b);
        return true;
    }
    bool bytes(QByteArray &b)
    {
        if (!need(2))
            return false;
        const quint16 len = qFromLittleEndian<quint16>(m_in.constData() + m_pos);
        if (!need(2 + qsizetype(len)))
            return false;
        b = QByteArray(m_in.constData() + m_pos + 2, len);
        m_pos += 2 + len;
        return true;
    }
    bool need(qsizetype n) const { return m_in.size() - m_pos >= n; }
    qsizetype pos() const { return m_pos; }
    const char *at() const { return m_in.constData() + m_pos; }

private:
    const QByteArray &m_in;
    qsizetype m_pos = 0;
};

void writeFields(Writer &w, const ProfileRecord &r)
{
    w.i32(r.RecordNumber);
    w.boolean(r.Enabled);
    w.text(r.ProfileName);
    w.i16(r.MailSystem);
    w.text(r.WinMsgProfile);
    w.text(r.WinMsgPassword);
    w.text(r.SmtpServer);
    w.text(r.Pop3Server);
    w.text(r.MailUserName);
    w.text(r.MailPassword);
    w.text(r.FromName);
    w.text(r.FromAddress);
    w.i16(r.SmtpAuthentication);
    w.i16(r.Pop3BeforeSmtp);
    w.i16(r.Pop3Port);
    w.i16(r.SmtpPort);
    w.i16(r.ServerTimeout);
    w.boolean(r.ProcessInbound);
    w.boolean(r.ProcessOutbound);
    w.text(r.InboundDir);
    w.boolean(r.CreateAttachmentFiles);
    w.boolean(r.CreateResultFiles);
    w.text(r.InboundFileType);
    w.text(r.ResultFileType);
    w.i16(r.OutboundMode);
    w.text(r.OutboundDir);
    w.text(r.OutboundFileType);
    w.text(r.ProcessedFileType);
    w.i16(r.AddressLine);
    w.text(r.AddressSep1);
    w.text(r.AddressSep2);
    w.i16(r.AttachmentLine);
    w.text(r.AttachmentSep1);
    w.text(r.AttachmentSep2);
    w.i16(r.SubjectLine);
    w.text(r.SubjectSep1);
    w.text(r.SubjectSep2);
    w.i16(r.MessageLine);
    w.text(r.MessageSep1);
    w.text(r.MessageSep2);
    w.text(r.SendRecipient);
    w.text(r.SendSubject);
    w.text(r.SendMessageText);
    w.boolean(r.DeleteAttachmentFile);
}

bool readFields(Reader &rd, ProfileRecord &r)
{
    return rd.i32(r.RecordNumber) && rd.boolean(r.Enabled) && rd.text(r.ProfileName) &&
           rd.i16(r.MailSystem) && rd.text(r.WinMsgProfile) && rd.text(r.WinMsgPassword) &&
           rd.text(r.SmtpServer) && rd.text(r.Pop3Server) && rd.text(r.MailUserName) &&
           rd.text(r.MailPassword) && rd.text(r.FromName) && rd.text(r.FromAddress) &&
           rd.i16(r.SmtpAuthentication) && rd.i16(r.Pop3BeforeSmtp) && rd.i16(r.Pop3Port) &&
           rd.i16(r.SmtpPort) && rd.i16(r.ServerTimeout) && rd.boolean(r.ProcessInbound) &&
           rd.boolean(r.ProcessOutbound) && rd.text(r.InboundDir) &&
           rd.boolean(r.CreateAttachmentFiles) && rd.boolean(r.CreateResultFiles) &&
           rd.text(r.InboundFileType) && rd.text(r.ResultFileType) && rd.i16(r.OutboundMode) &&
           rd.text(r.OutboundDir) && rd.text(r.OutboundFileType) && rd.text(r.ProcessedFileType) &&
           rd.i16(r.AddressLine) && rd.text(r.AddressSep1) && rd.text(r.AddressSep2) &&
           rd.i16(r.AttachmentLine) && rd.text(r.AttachmentSep1) && rd.text(r.AttachmentSep2) &&
           rd.i16(r.SubjectLine) && rd.text(r.SubjectSep1) && rd.text(r.SubjectSep2) &&
           rd.i16(r.MessageLine) && rd.text(r.MessageSep1) && rd.text(r.MessageSep2) &&
           rd.text(r.SendRecipient) && rd.text(r.SendSubject) && rd.text(r.SendMessageText) &&
           rd.boolean(r.DeleteAttachmentFile);
}

void resetOAuthFields(ProfileRecord &r)
{
    const ProfileRecord defaults;
    r.MailLogOn = defaults.MailLogOn;
    r.OAuthProvider = defaults.OAuthProvider;
    r.OAuthSignInMethod = defaults.OAuthSignInMethod;
    r.OAuthClientId = r.OAuthClientSecret = r.OAuthIssuer = r.OAuthAuthorizationUrl =
        r.OAuthTokenUrl = r.OAuthDeviceUrl = r.OAuthScopes = r.OAuthTokenCommand = r.OAuthTokenId =
            QString();
}

bool hasDefaultOAuthFields(const ProfileRecord &r)
{
    ProfileRecord defaults;
    resetOAuthFields(defaults);
    return r.MailLogOn == defaults.MailLogOn && r.OAuthProvider == defaults.OAuthProvider &&
           r.OAuthSignInMethod == defaults.OAuthSignInMethod && r.OAuthClientId.isEmpty() &&
           r.OAuthClientSecret.isEmpty() && r.OAuthIssuer.isEmpty() &&
           r.OAuthAuthorizationUrl.isEmpty() && r.OAuthTokenUrl.isEmpty() &&
           r.OAuthDeviceUrl.isEmpty() && r.OAuthScopes.isEmpty() && r.OAuthTokenCommand.isEmpty() &&
           r.OAuthTokenId.isEmpty();
}

// Version 4's fields, each taken only whole; a number this reader does not know gives the
// default (a later log-on method is not taken for a password).
void readOAuthFields(Reader &fields, ProfileRecord &r)
{
    qint16 number = 0;
    if (!fields.i16(number))
        return;
    r.MailLogOn =
        number == qint16(LogOnMethod::OAuth2) ? LogOnMethod::OAuth2 : LogOnMethod::Password;
    if (!fields.i16(number))
        return;
    if (number >= qint16(OAuth::Provider::Other) && number <= qint16(OAuth::Provider::Google))
        r.OAuthProvider = OAuth::Provider(number);
    if (!fields.i16(number))
        return;
    if (number >= qint16(OAuthSignIn::Browser) && number <= qint16(OAuthSignIn::Command))
        r.OAuthSignInMethod = OAuthSignIn(number);
    QString *texts[] = {&r.OAuthClientId,         &r.OAuthClientSecret, &r.OAuthIssuer,
                        &r.OAuthAuthorizationUrl, &r.OAuthTokenUrl,     &r.OAuthDeviceUrl,
                        &r.OAuthScopes,           &r.OAuthTokenCommand, &r.OAuthTokenId};
    for (QString *t : texts) {
        QString v;
        if (!fields.text(v))
            return;
        *t = v;
    }
}

// The extension block is taken only when its tag is there and its declared length fits in
// the record; anything else (an older record, stale bytes in the tail) gives the defaults.
// Fields beyond the declared length keep their defaults, so an older block reads unpinned.
void readExtension(Reader &rd, ProfileRecord &r)
{
    const ProfileRecord defaults;
    r.Pop3Security = TlsMode::Plain;
    r.SmtpSecurity = TlsMode::Plain;
    r.Pop3CertificatePin.clear();
    r.SmtpCertificatePin.clear();
    r.InboundMailProtocol = defaults.InboundMailProtocol;
    r.ImapFolder = defaults.ImapFolder;
    r.AfterFiling = defaults.AfterFiling;
    r.ImapFiledFolder = defaults.ImapFiledFolder;
    resetOAuthFields(r);
    if (!rd.need(8) || QByteArray(rd.at(), 4) != ExtensionTag)
        return;
    const qint16 version = qFromLittleEndian<qint16>(rd.at() + 4);
    const quint16 length = qFromLittleEndian<quint16>(rd.at() + 6);
    if (version < 1 || !rd.need(8 + qsizetype(length)))
        return;
    const QByteArray block(rd.at() + 8, length);
    Reader fields(block);
    qint16 mode = 0;
    if (fields.i16(mode))
        r.Pop3Security = TlsMode(mode);
    if (fields.i16(mode))
        r.SmtpSecurity = TlsMode(mode);
    if (version < ExtensionVersionPins)
        return;
    // A pin cut short by the block's end is not taken: half a digest matches nothing.
    if (!fields.bytes(r.Pop3CertificatePin) || !fields.bytes(r.SmtpCertificatePin))
        return;
    if (version < ExtensionVersionImap)
        return;
    // Each field is taken only whole; a number this reader does not know (a later
    // protocol or action) gives the default rather than a value nothing acts on.
    qint16 number = 0;
    if (!fields.i16(number))
        return;
    if (number == qint16(InboundProtocol::Imap))
        r.InboundMailProtocol = InboundProtocol::Imap;
    QString folder;
    if (!fields.text(folder))
        return;
    r.ImapFolder = folder;
    if (!fields.i16(number))
        return;
    if (number >= qint16(AfterFilingAction::Delete) &&
        number <= qint16(AfterFilingAction::KeepMarkSeen))
        r.AfterFiling = AfterFilingAction(number);
    if (!fields.text(folder))
        return;
    r.ImapFiledFolder = folder;
    if (version < ExtensionVersionOAuth)
        return;
    readOAuthFields(fields, r);
}

bool hasDefaultImapFields(const ProfileRecord &r)
{
    const ProfileRecord defaults;
    return r.InboundMailProtocol == defaults.InboundMailProtocol &&
           r.ImapFolder == defaults.ImapFolder && r.AfterFiling == defaults.AfterFiling &&
           r.ImapFiledFolder == defaults.ImapFiledFolder;
}

bool hasDefaultExtension(const ProfileRecord &r)
{
    return r.Pop3Security == TlsMode::Plain && r.SmtpSecurity == TlsMode::Plain &&
           r.Pop3CertificatePin.isEmpty() && r.SmtpCertificatePin.isEmpty() &&
           hasDefaultImapFields(r) && hasDefaultOAuthFields(r);
}

void writeExtension(Writer &w, const ProfileRecord &r)
{
    Writer fields;
    fields.i16(qint16(r.Pop3Security));
    fields.i16(qint16(r.SmtpSecurity));
    qint16 version = ExtensionVersionModes;
    if (!hasDefaultOAuthFields(r))
        version = ExtensionVersionOAuth;
    else if (!hasDefaultImapFields(r))
        version = ExtensionVersionImap;
    else if (!r.Pop3CertificatePin.isEmpty() || !r.SmtpCertificatePin.isEmpty())
        version = ExtensionVersionPins;
    if (version >= ExtensionVersionPins) {
        fields.bytes(r.Pop3CertificatePin);
        fields.bytes(r.SmtpCertificatePin);
    }
    if (version >= ExtensionVersionImap) {
        fields.i16(qint16(r.InboundMailProtocol));
        fields.text(r.ImapFolder);
        fields.i16(qint16(r.AfterFiling));
        fields.text(r.ImapFiledFolder);
    }
    if (version >= ExtensionVersionOAuth) {
        fields.i16(qint16(r.MailLogOn));
        fields.i16(qint16(r.OAuthProvider));
        fields.i16(qint16(r.OAuthSignInMethod));
        for (const QString *t : {&r.OAuthClientId, &r.OAuthClientSecret, &r.OAuthIssuer,
                                 &r.OAuthAuthorizationUrl, &r.OAuthTokenUrl, &r.OAuthDeviceUrl,
                                 &r.OAuthScopes, &r.OAuthTokenCommand, &r.OAuthTokenId})
            fields.text(*t);
    }
    w.raw(ExtensionTag, 4);
    w.i16(version);
    w.i16(qint16(fields.m_out.size()));
    w.raw(fields.m_out.constData(), int(fields.m_out.size()));
    w.m_tooLong = w.m_tooLong || fields.m_tooLong;
}

QString readErrorText(const QString &path)
{
    return QStringLiteral("Error reading configuration file: \"") + path + u'"';
}

bool openExisting(QFile &f, QIODevice::OpenMode mode)
{
    if (f.fileName().isEmpty() || !QFileInfo(f.fileName()).isFile())
        return false;
    return f.open(mode | QIODevice::ExistingOnly);
}

qint64 slotOffset(qint32 n)
{
    return qint64(n - 1) * RecordLength;
}

// The bytes of slot n; a last record written only up to its last field may be short.
bool readSlot(QFile &f, qint32 n, QByteArray &out)
{
    if (n < 1 || slotOffset(n) >= f.size() || !f.seek(slotOffset(n)))
        return false;
    out = f.read(RecordLength);
    return !out.isEmpty();
}

bool writeAt(QFile &f, qint64 offset, const QByteArray &bytes)
{
    return f.seek(offset) && f.write(bytes) == bytes.size();
}

// The header's count as stored, whatever its value.
bool readHeaderRecordNumber(QFile &f, qint32 &n)
{
    QByteArray bytes;
    ProfileRecord header;
    if (!readSlot(f, 1, bytes) || !decodeRecord(bytes, header))
        return false;
    n = header.RecordNumber;
    return true;
}

// The count for a write: a header that does not count itself cannot be appended to or
// compacted without overwriting it.
bool readHeaderCount(QFile &f, qint32 &n)
{
    return readHeaderRecordNumber(f, n) && n >= 1;
}

// Only the header's count changes; its other fields stay as they were written.
bool writeHeaderCount(QFile &f, qint32 n)
{
    char b[4];
    qToLittleEndian(n, b);
    return writeAt(f, 0, QByteArray(b, 4));
}

bool finish(QFile &f, bool ok)
{
    if (ok)
        ok = f.flush();
    f.close();
    return ok;
}

// The record as it goes to disk: both passwords protected. The local mail password stays
// in its scrambled form inside the protection, so callers see no change.
bool encodeForStorage(const ProfileRecord &record, QByteArray &out)
{
    ProfileRecord stored = record;
    if (!record.MailPassword.isEmpty() &&
        !PasswordProtection::protect(record.MailPassword, stored.MailPassword))
        return false;
    if (!record.WinMsgPassword.isEmpty() &&
        !PasswordProtection::protect(record.WinMsgPassword, stored.WinMsgPassword))
        return false;
    if (!record.OAuthClientSecret.isEmpty() &&
        !PasswordProtection::protect(record.OAuthClientSecret, stored.OAuthClientSecret))
        return false;
    // A password that could not be opened when the record was read goes back as it was.
    if (record.MailPassword.isEmpty() && !record.SealedMailPassword.isEmpty())
        stored.MailPassword = record.SealedMailPassword;
    if (record.WinMsgPassword.isEmpty() && !record.SealedWinMsgPassword.isEmpty())
        stored.WinMsgPassword = record.SealedWinMsgPassword;
    if (record.OAuthClientSecret.isEmpty() && !record.SealedOAuthClientSecret.isEmpty())
        stored.OAuthClientSecret = record.SealedOAuthClientSecret;
    out = encodeRecord(stored);
    return !out.isEmpty();
}

// A protected value that this machine's key cannot open gives the empty text rather than
// the protected form handed on as if it were a password; sealed keeps that form.
QString fromStorage(const QString &stored, QString &sealed)
{
    sealed.clear();
    if (!PasswordProtection::isProtected(stored))
        return stored;
    QString clear;
    if (PasswordProtection::unprotect(stored, clear))
        return clear;
    sealed = stored;
    return QString();
}

void stripOneTrailingSeparator(QString &dir)
{
    if (dir.size() > 1 && dir.endsWith(u'/'))
        dir.chop(1);
}

} // namespace

void CopyOAuthFields(const ProfileRecord &from, ProfileRecord &to)
{
    to.MailLogOn = from.MailLogOn;
    to.OAuthProvider = from.OAuthProvider;
    to.OAuthSignInMethod = from.OAuthSignInMethod;
    to.OAuthClientId = from.OAuthClientId;
    to.OAuthClientSecret = from.OAuthClientSecret;
    to.SealedOAuthClientSecret = from.SealedOAuthClientSecret;
    to.OAuthIssuer = from.OAuthIssuer;
    to.OAuthAuthorizationUrl = from.OAuthAuthorizationUrl;
    to.OAuthTokenUrl = from.OAuthTokenUrl;
    to.OAuthDeviceUrl = from.OAuthDeviceUrl;
    to.OAuthScopes = from.OAuthScopes;
    to.OAuthTokenCommand = from.OAuthTokenCommand;
    to.OAuthTokenId = from.OAuthTokenId;
}

QByteArray encodeRecord(const ProfileRecord &record)
{
    Writer w;
    writeFields(w, record);
    const qsizetype fieldsEnd = w.m_out.size();
    writeExtension(w, record);
    if (w.m_tooLong)
        return QByteArray();
    if (w.m_out.size() > RecordLength) {
        // A record that fits only without the block loses nothing when the block holds
        // the defaults (readers take the defaults for a missing block).
        if (fieldsEnd > RecordLength || !hasDefaultExtension(record))
            return QByteArray();
        w.m_out.truncate(fieldsEnd);
    }
    w.m_out.append(QByteArray(RecordLength - w.m_out.size(), '\0'));
    return w.m_out;
}

bool decodeRecord(const QByteArray &bytes, ProfileRecord &record)
{
    ProfileRecord r;
    Reader rd(bytes);
    if (!readFields(rd, r))
        return false;
    readExtension(rd, r);
    record = r;
    return true;
}

QString profileFilePath()
{
    const QString p =
        MdlRegistry::ReadProductValue(QString::fromLatin1(MdlRegistry::SectionGlobalConfig),
                                      QStringLiteral("ProfilesConfigFile"));
    if (!p.isEmpty())
        return p;
    return MdlRegistry::configDir() + u'/' + QString::fromLatin1(DefaultFileName);
}

bool CreateProfileFile(const QString &path)
{
    HeaderRecord header;
    header.RecordNumber = 1;
    header.Enabled = true;
    header.ProfileName = QString::fromLatin1(ProductTag);
    header.WinMsgPassword = ScrambleText(QStringLiteral("PCF3"));
    header.InboundDir = QStringLiteral("Parcelon V3 profile file (c) 2024 KVT");
    header.InboundFileType = QStringLiteral("PCN3");
    header.OutboundFileType = QStringLiteral("PF3");
    header.OutboundDir = QStringLiteral("KVT");
    const QByteArray bytes = encodeRecord(header);
    if (path.isEmpty() || QFileInfo(path).isDir())
        return false;
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite))
        return false;
    return finish(f, writeAt(f, 0, bytes));
}

bool AddProfileRecord(const QString &path, ProfileRecord &record)
{
    QFile f(path);
    if (!openExisting(f, QIODevice::ReadWrite))
        return false;
    qint32 n = 0;
    if (!readHeaderCount(f, n) || n >= MaxRecordNumber)
        return finish(f, false);
    ProfileRecord stored = record;
    stored.RecordNumber = n + 1;
    QByteArray bytes;
    if (!encodeForStorage(stored, bytes))
        return finish(f, false);
    if (!writeAt(f, slotOffset(n + 1), bytes) || !writeHeaderCount(f, n + 1))
        return finish(f, false);
    if (!finish(f, true))
        return false;
    record.RecordNumber = n + 1;
    return true;
}

bool UpdateProfileRecord(const QString &path, const ProfileRecord &record)
{
    if (record.RecordNumber < 2)
        return false;
    QByteArray bytes;
    QFile f(path);
    if (!openExisting(f, QIODevice::ReadWrite))
        return false;
    // A slot past the records in use would be written and never read: report it.
    qint32 n = 0;
    if (!readHeaderCount(f, n) || record.RecordNumber > n || !encodeForStorage(record, bytes))
        return finish(f, false);
    return finish(f, writeAt(f, slotOffset(record.RecordNumber), bytes));
}

bool ReadProfileRecord(const QString &path, ProfileRecord &record, qint32 n)
{
    QFile f(path);
    QByteArray bytes;
    ProfileRecord r;
    const bool ok =
        openExisting(f, QIODevice::ReadOnly) && readSlot(f, n, bytes) && decodeRecord(bytes, r);
    f.close();
    if (!ok) {
        record = ProfileRecord();
        return false;
    }
    stripOneTrailingSeparator(r.InboundDir);
    stripOneTrailingSeparator(r.OutboundDir);
    r.MailPassword = fromStorage(r.MailPassword, r.SealedMailPassword);
    r.WinMsgPassword = fromStorage(r.WinMsgPassword, r.SealedWinMsgPassword);
    r.OAuthClientSecret = fromStorage(r.OAuthClientSecret, r.SealedOAuthClientSecret);
    record = r;
    return true;
}

qint16 FindProfileByName(const QString &path, const QString &name)
{
    QFile f(path);
    qint32 n = 0;
    if (!openExisting(f, QIODevice::ReadOnly) || !readHeaderRecordNumber(f, n)) {
        f.close();
        showStoreMessage(StoreMessageIcon::Warning, readErrorText(path));
        return -2;
    }
    // A readable header counting no profile (also a count below 1) names none.
    const qint32 last = qMin(n, MaxRecordNumber);
    for (qint32 r = 2; r <= last; ++r) {
        QByteArray bytes;
        ProfileRecord rec;
        if (!readSlot(f, r, bytes))
            break; // past the end of the file: no later slot can be read either
        if (decodeRecord(bytes, rec) && rec.ProfileName == name) {
            f.close();
            return qint16(r);
        }
    }
    f.close();
    return -1;
}

bool DeleteProfileRecord(const QString &path, qint32 d)
{
    QFile f(path);
    if (!openExisting(f, QIODevice::ReadWrite))
        return false;
    qint32 n = 0;
    // Only a record in use can be deleted; anything else would just drop the last one.
    if (!readHeaderCount(f, n) || d < 2 || d > n)
        return finish(f, false);
    // Every record that moves is read before the first write, so a bad slot fails the
    // delete with the file untouched.
    QVector<QByteArray> moving;
    for (qint32 r = d + 1; r <= n; ++r) {
        QByteArray bytes;
        ProfileRecord check;
        if (!readSlot(f, r, bytes) || !decodeRecord(bytes, check))
            return finish(f, false);
        // Copied as bytes: the protected passwords and any unknown extension fields move
        // unchanged. Padded so no stale tail of the slot's former record survives.
        bytes.append(QByteArray(RecordLength - bytes.size(), '\0'));
        qToLittleEndian(qint32(r - 1), bytes.data());
        moving.append(bytes);
    }
    for (qint32 r = d; r < n; ++r) {
        if (!writeAt(f, slotOffset(r), moving[r - d]))
            return finish(f, false);
    }
    return finish(f, writeHeaderCount(f, n - 1));
}

bool CreateProfileFile()
{
    return CreateProfileFile(profileFilePath());
}
bool AddProfileRecord(ProfileRecord &record)
{
    return AddProfileRecord(profileFilePath(), record);
}
bool UpdateProfileRecord(const ProfileRecord &record)
{
    return UpdateProfileRecord(profileFilePath(), record);
}
bool ReadProfileRecord(ProfileRecord &record, qint32 n)
{
    return ReadProfileRecord(profileFilePath(), record, n);
}
qint16 FindProfileByName(const QString &name)
{
    return FindProfileByName(profileFilePath(), name);
}
bool DeleteProfileRecord(qint32 d)
{
    return DeleteProfileRecord(profileFilePath(), d);
}

QString ScrambleText(const QString &text)
{
    // The key character is the only secret and it travels with the text: this hides the
    // password from a glance, nothing more (the stored field is protected on top).
    const int k = int(QRandomGenerator::global()->bounded(1, 231));
    const QByteArray bytes = text.toUtf8();
    QString out;
    out.reserve(bytes.size() + 1);
    out += QChar(k);
    for (const char c : bytes) {
        const int s = int(quint8(c)) + k;
        out += QChar(s < 256 ? s : s - 255);
    }
    return out;
}

QString UnscrambleText(const QString &text)
{
    if (text.isEmpty())
        return QString();
    const int k = text.at(0).unicode();
    QByteArray bytes;
    bytes.reserve(text.size() - 1);
    for (qsizetype i = 1; i < text.size(); ++i) {
        int v = int(text.at(i).unicode()) - k;
        if (v < 0)
            v += 255;
        bytes.append(char(quint8(v)));
    }
    return QString::fromUtf8(bytes);
}

} // namespace Mdl_FicheiroConf
