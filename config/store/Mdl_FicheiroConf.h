#pragma once

#include "mailengine/oauth/OAuthProfile.h"
#include "mailengine/tls/TlsMode.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// How an Internet Mail profile fetches its inbound mail (stored as a 16-bit number).
enum class InboundProtocol : qint16 { Pop3 = 0, Imap = 1 };

// What happens on the server to a message once its files are on disk (IMAP only; POP3
// always deletes). Stored as a 16-bit number.
enum class AfterFilingAction : qint16 {
    Delete = 0,       // deleted and expunged, as POP3 does
    MoveToFolder = 1, // moved to ImapFiledFolder, created when missing
    KeepMarkSeen = 2, // left in place and flagged \Seen; later passes skip it
};

// How an Internet Mail profile logs on to its servers (stored as a 16-bit number).
enum class LogOnMethod : qint16 { Password = 0, OAuth2 = 1 };

// How an OAuth 2.0 profile gets its tokens (stored as a 16-bit number): the system browser
// on this machine, a code entered on another device, or a command of the user's that
// prints an access token.
enum class OAuthSignIn : qint16 { Browser = 0, Device = 1, Command = 2 };

// One processing profile as held in memory. In the file each record takes 5000 bytes:
// fields 1..44 packed in this order (32-bit and 16-bit little-endian integers, Booleans
// as 16-bit -1/0, texts as a 16-bit byte count and UTF-8 bytes), then the extension
// block ("PCNX", 16-bit version, 16-bit length, fields). Each version only appends fields,
// so a reader takes those it knows and skips the rest by the length.
// In memory MailPassword is the clear password; WinMsgPassword is in scrambled form.
struct ProfileRecord {
    qint32 RecordNumber = 0;            // 1
    bool Enabled = false;               // 2
    QString ProfileName;                // 3
    qint16 MailSystem = 0;              // 4: 1 local mail, 2 Internet Mail
    QString WinMsgProfile;              // 5
    QString WinMsgPassword;             // 6: scrambled (ScrambleText)
    QString SmtpServer;                 // 7
    QString Pop3Server;                 // 8
    QString MailUserName;               // 9
    QString MailPassword;               // 10: clear in memory, protected in the file
    QString FromName;                   // 11
    QString FromAddress;                // 12
    qint16 SmtpAuthentication = 0;      // 13: -1 required, 0 not
    qint16 Pop3BeforeSmtp = 0;          // 14: -1 yes, 0 no
    qint16 Pop3Port = 0;                // 15
    qint16 SmtpPort = 0;                // 16
    qint16 ServerTimeout = 0;           // 17: seconds
    bool ProcessInbound = false;        // 18
    bool ProcessOutbound = false;       // 19
    QString InboundDir;                 // 20
    bool CreateAttachmentFiles = false; // 21
    bool CreateResultFiles = false;     // 22
    QString InboundFileType;            // 23
    QString ResultFileType;             // 24
    qint16 OutboundMode = 0;            // 25: 1 send files from directory, 2 information files
    QString OutboundDir;                // 26
    QString OutboundFileType;           // 27
    QString ProcessedFileType;          // 28: empty = delete after sending
    qint16 AddressLine = 0;             // 29
    QString AddressSep1;                // 30
    QString AddressSep2;                // 31
    qint16 AttachmentLine = 0;          // 32
    QString AttachmentSep1;             // 33
    QString AttachmentSep2;             // 34
    qint16 SubjectLine = 0;             // 35
    QString SubjectSep1;                // 36
    QString SubjectSep2;                // 37
    qint16 MessageLine = 0;             // 38
    QString MessageSep1;                // 39
    QString MessageSep2;                // 40
    QString SendRecipient;              // 41
    QString SendSubject;                // 42
    QString SendMessageText;            // 43
    bool DeleteAttachmentFile = false;  // 44

    // Extension block, version 1: stored as 16-bit numbers (0 plain, 1 STARTTLS, 2 TLS
    // from the start).
    TlsMode Pop3Security = TlsMode::Plain;
    TlsMode SmtpSecurity = TlsMode::Plain;
    // Version 2: the SHA-256 digest (32 bytes) of the one certificate each server may show;
    // empty: verified against the system's trust store and the host name.
    QByteArray Pop3CertificatePin;
    QByteArray SmtpCertificatePin;
    // Version 3: the inbound protocol (the server of fields 8, 15 and the POP3 security and
    // pin serve IMAP too), the folder read, and the action after filing with its folder.
    // Older records read as POP3 with these defaults.
    InboundProtocol InboundMailProtocol = InboundProtocol::Pop3;
    QString ImapFolder = QStringLiteral("INBOX");
    AfterFilingAction AfterFiling = AfterFilingAction::Delete;
    QString ImapFiledFolder = QStringLiteral("Filed");
    // Version 4: OAuth 2.0 log-on. Empty endpoints and scopes take the provider's preset.
    // OAuthClientSecret is clear in memory and protected in the file, like MailPassword.
    // The refresh token is not in the record: it is kept in the token store
    // (OAuthTokenStore) under OAuthTokenId, which the text form never carries.
    LogOnMethod MailLogOn = LogOnMethod::Password;
    OAuth::Provider OAuthProvider = OAuth::Provider::Microsoft365;
    OAuthSignIn OAuthSignInMethod = OAuthSignIn::Browser;
    QString OAuthClientId;
    QString OAuthClientSecret;
    QString OAuthIssuer;
    QString OAuthAuthorizationUrl;
    QString OAuthTokenUrl;
    QString OAuthDeviceUrl;
    QString OAuthScopes;
    QString OAuthTokenCommand;
    QString OAuthTokenId;

    // Not fields of the file: a protected password this machine's key cannot open (a
    // configuration copied from elsewhere) reads as "" and is kept here in its stored form,
    // so that writing the record back (a profile switched on or off) does not erase it.
    QString SealedMailPassword;
    QString SealedWinMsgPassword;
    QString SealedOAuthClientSecret;

    bool operator==(const ProfileRecord &) const = default;
};

// Record 1 of the file has the same layout; its RecordNumber counts the records in use,
// the header included.
using HeaderRecord = ProfileRecord;

namespace Mdl_FicheiroConf
{

inline constexpr int RecordLength = 5000;
inline constexpr char ProductTag[] = "TandrilV3";
inline constexpr char DefaultFileName[] = "PCN3PF.PCF";

// The profile file path every operation without an explicit path uses:
// GlobalConfig/ProfilesConfigFile, or <configuration dir>/PCN3PF.PCF when unset.
// Reads the settings only (the engine never writes them).
QString profileFilePath();

// Each operation opens the file, does its reads and writes, closes it and returns true on
// success; any failure closes the file and returns false. Only CreateProfileFile creates
// the file.
bool CreateProfileFile();
bool CreateProfileFile(const QString &path);

// Appends a profile and sets record.RecordNumber to its number. The header is written
// last, so a failure part-way leaves the header unchanged.
bool AddProfileRecord(ProfileRecord &record);
bool AddProfileRecord(const QString &path, ProfileRecord &record);

// Rewrites the profile in slot record.RecordNumber, which must be a record in use.
bool UpdateProfileRecord(const ProfileRecord &record);
bool UpdateProfileRecord(const QString &path, const ProfileRecord &record);

// Reads record n (1 is the header). One trailing "/" is removed from InboundDir and
// OutboundDir unless the text is the lone "/". On failure record is reset (RecordNumber 0,
// Enabled false, texts empty) and must not be used.
bool ReadProfileRecord(ProfileRecord &record, qint32 n);
bool ReadProfileRecord(const QString &path, ProfileRecord &record, qint32 n);

// The record number of the profile named exactly name; -1 when there is none; -2 when
// the header cannot be read (after showing "Error reading configuration file: "path"").
qint16 FindProfileByName(const QString &name);
qint16 FindProfileByName(const QString &path, const QString &name);

// Removes profile record d (2 <= d <= header count) and closes the gap: later records
// move down one slot and get a number one lower. The file is never shortened.
bool DeleteProfileRecord(qint32 d);
bool DeleteProfileRecord(const QString &path, qint32 d);

// Stored form of the local mail password: a random key character k (1..230), then each
// UTF-8 byte of the text shifted by k modulo 255.
QString ScrambleText(const QString &text);
QString UnscrambleText(const QString &text);

// The OAuth 2.0 fields of from (log-on method to token key, the sealed secret with them)
// copied into to: what an editor that shows no OAuth control carries through unchanged.
void CopyOAuthFields(const ProfileRecord &from, ProfileRecord &to);

// Record bytes (exactly RecordLength) of record as stored, texts as given (no password
// protection applied). Empty when the fields do not fit in one record.
QByteArray encodeRecord(const ProfileRecord &record);
// Fields of a stored record (at least up to field 44), texts as stored. False when the
// bytes end inside a field.
bool decodeRecord(const QByteArray &bytes, ProfileRecord &record);

} // namespace Mdl_FicheiroConf
