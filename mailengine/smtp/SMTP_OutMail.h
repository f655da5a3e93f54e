#pragma once
// The SMTP client: a caller fills in the server and message properties, optionally opens a
// session with Connect, and calls send once per message. Outcomes: the result of send,
// GetLastError and the signals. Replies are framed (SmtpFraming) before they are judged;
// the message text is pulled from a MessageStream as the socket drains.

#include "mailengine/mime/MimeComposer.h"
#include "mailengine/sasl/OAuthSasl.h"
#include "mailengine/smtp/SmtpFraming.h"
#include "mailengine/socket/ServerConversation.h"
#include "mailengine/socket/TlsOptions.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

class POP3_InMail;

class SMTP_OutMail : public QObject
{
    Q_OBJECT

public:
    enum VALIDATE_HOST_METHOD {
        VALIDATE_HOST_NONE = 0,
        VALIDATE_HOST_SYNTAX = 1,
        VALIDATE_HOST_PING = 2,
        VALIDATE_HOST_DNS = 3
    };
    enum VALIDATE_METHOD { validate_none = 0, VALIDATE_SYNTAX = 1 };
    enum ENCODE_METHOD { MIME_ENCODE = 0, UU_ENCODE = 1 };
    enum MAIL_PRIORITY { HIGH_PRIORITY = 1, NORMAL_PRIORITY = 3, LOW_PRIORITY = 5 };

    explicit SMTP_OutMail(QObject *parent = nullptr);
    ~SMTP_OutMail() override;

    // --- properties ------------------------------------------------------------------
    QString GetLastError() const { return m_LastError; }

    bool AsHTML() const { return m_AsHTML; }
    void setAsHTML(bool value) { m_AsHTML = value; }
    QString Attachment() const;
    void setAttachment(const QString &value);
    QString BccRecipient() const { return m_Bcc.join(m_Delimiter); }
    void setBccRecipient(const QString &value);
    QString CcDisplayName() const { return m_CcNames.join(m_Delimiter); }
    void setCcDisplayName(const QString &value);
    QString CcRecipient() const { return m_Cc.join(m_Delimiter); }
    void setCcRecipient(const QString &value);
    int ConnectRetry() const { return m_ConnectRetry; }
    void setConnectRetry(int value);
    QString ContentBase() const { return m_ContentBase; }
    void setContentBase(const QString &value);
    QString Delimiter() const { return m_Delimiter; }
    void setDelimiter(const QString &value);
    int EmailAddressValidation() const { return m_EmailAddressValidation; }
    void setEmailAddressValidation(int value) { m_EmailAddressValidation = value; }
    int EncodeType() const { return m_EncodeType; }
    void setEncodeType(int value) { m_EncodeType = value; }
    QString from() const { return m_From; }
    void setFrom(const QString &value);
    QString FromDisplayName() const { return m_FromDisplayName; }
    void setFromDisplayName(const QString &value);
    QString Message() const { return QString::fromUtf8(m_Message); }
    void setMessage(const QString &value);
    // What the message is, for its Message-ID (mimecompose::makeMessageId): the same
    // identity gives the same id at every attempt. Empty: a unique id per send.
    void setMessageIdentity(const QByteArray &value) { m_MessageIdentity = value; }
    short TimeOutNSeconds() const { return m_TimeOutNSeconds; }
    void setTimeOutNSeconds(short &value);
    void setTimeOutNSeconds(const short &value);
    QString Password() const { return m_Password; }
    void setPassword(const QString &value) { m_Password = value; }
    // Log on with an OAuth 2.0 access token in place of the password (SASL OAUTHBEARER where
    // the server offers it, else XOAUTH2; no password is tried when it offers neither).
    // Empty: the password, as before. Taken at the next log-on; the POP3 log-on
    // before sending uses it too.
    void setBearerToken(const QString &token) { m_BearerToken = token; }
    // After a failed log-on with a token: the server refused the token itself (expired,
    // revoked, wrong scope), so a renewed token may succeed where this one did not.
    bool TokenRefused() const { return m_TokenRefused; }
    int Priority() const { return m_Priority; }
    void setPriority(int value);
    bool Receipt() const { return m_Receipt; }
    void setReceipt(bool value) { m_Receipt = value; }
    QString Recipient() const { return m_To.join(m_Delimiter); }
    void setRecipient(const QString &value);
    QString RecipientDisplayName() const { return m_ToNames.join(m_Delimiter); }
    void setRecipientDisplayName(const QString &value);
    QString ReplyToAddress() const { return m_ReplyToAddress; }
    void setReplyToAddress(const QString &value);
    QString POP3Host() const { return m_POP3Host; }
    void setPOP3Host(QString &value);
    void setPOP3Host(const QString &value);
    QString SMTPHost() const { return m_SMTPHost; }
    void setSMTPHost(QString &value);
    void setSMTPHost(const QString &value);
    int SMTPHostValidation() const { return m_SMTPHostValidation; }
    void setSMTPHostValidation(int value);
    int SMTPPort() const { return m_SMTPPort; }
    void setSMTPPort(int value);
    int POP3Port() const { return m_POP3Port; }
    void setPOP3Port(int value);
    QString Subject() const { return m_Subject; }
    void setSubject(const QString &value) { m_Subject = value; }
    bool UseAuthentication() const { return m_UseAuthentication; }
    void setUseAuthentication(bool value) { m_UseAuthentication = value; }
    bool UsePopAuthentication() const { return m_UsePopAuthentication; }
    void setUsePopAuthentication(bool value) { m_UsePopAuthentication = value; }
    QString Username() const { return m_Username; }
    void setUsername(const QString &value) { m_Username = value; }
    // How the SMTP connection is protected (the profile's SmtpSecurity and pin).
    const TlsOptions &SMTPTls() const { return m_SMTPTls; }
    void setSMTPTls(const TlsOptions &value) { m_SMTPTls = value; }
    // How the POP3 log-on before sending is protected (the profile's Pop3Security and pin):
    // a password sent to the POP3 server is as worth protecting as one sent to SMTP.
    const TlsOptions &POP3Tls() const { return m_POP3Tls; }
    void setPOP3Tls(const TlsOptions &value) { m_POP3Tls = value; }
    // The TLS version of the open SMTP connection ("TLSv1.3"), empty when not encrypted.
    QString TlsProtocolName() const;
    // The certificate the server showed at the last connection, refused ones included.
    QByteArray PeerCertificateSha256() const;

    // --- methods ---------------------------------------------------------------------
    bool Connect();
    // Seconds for reaching the server (0: the time-out); from the greeting on the
    // time-out holds.
    void setConnectTimeOutNSeconds(short seconds) { m_ConnectTimeOutNSeconds = seconds; }
    // The last connection failed because the server, once reached, never greeted.
    bool ServerStayedSilent() const { return m_ServerSilent; }
    void Disconnect();
    QString GetContentType(const QString &strFile, QString &strDefault);
    QString GetContentType(const QString &strFile,
                           const QString &strDefault = QStringLiteral("application/octet-stream"));
    QString GetIPAddress(QString &sHostName);
    QString GetIPHost();
    QVariant IsValidEmailAddress(QString &AddressString);
    bool Ping(QString &Address, QString &RoundTripTime, QString &DataSize, bool &DataMatch);
    bool Ping(QString &Address);
    bool send();
    QString DecodeBase64String(const QString &str2Decode);

    // The expected bytes on the wire for the current properties (drives Progress).
    qint64 EstimateMessageSize() const;

    // Ends the wait of the call in progress at once (the caller has been asked to stop),
    // and every later wait of that call: the call fails, the connection is dropped, and a
    // message under way is discarded by the server, never delivered in part. The next
    // Connect or send starts afresh.
    void AbortWait();
    // Why the last send failed, for a caller that decides whether to try it again.
    enum class SendFailure {
        Refused,      // for good: a 5xx answer to the message, or the message itself is wrong
        Deferred,     // a 4xx answer to the message (RFC 5321 4.2.1): try again later
        SessionEnded, // nothing accepted and the session is over (421, loss, silence,
                      // connection or log-on failure): try again later
        Unanswered,   // the whole message went out and no answer came: it may be delivered
    };
    SendFailure LastSendFailure() const;
    // Whether the server announced PIPELINING (RFC 2920) in its answer to EHLO.
    bool PipeliningOffered() const { return m_PipeliningOffered; }

signals:
    void SendSuccesful();
    // The server has just accepted the message (its 250 to the final dot): raised before
    // anything else happens, so that the caller can note it at once.
    void MessageAccepted();
    void SendFailed(QString &Explanation);
    void Status(QString &Status);
    void Progress(int &PercentComplete);

private:
    // The session as RFC 5321 describes it (3.1 to 3.3, and RFC 3207 for STARTTLS).
    enum class SessionState {
        Closed,           // no connection
        Connecting,       // the connection is being made
        AwaitingGreeting, // connected: the server's 220 has not come yet
        Greeted,          // greeted (or TLS just started): EHLO or HELO not yet answered
        StartingTls,      // STARTTLS accepted: the handshake is under way
        Ready,            // EHLO or HELO answered (and logged on when asked): no transaction
        InTransaction,    // MAIL FROM accepted, the message not yet finished
    };
    // The commands whose replies the server owes.
    enum class Command {
        Greeting,
        Helo,
        Ehlo,
        StartTls,
        Auth,
        MailFrom,
        RcptTo,
        Data,
        EndOfData,
        Rset,
        Quit,
    };
    using Ticket = ServerConversation::Ticket;

    // pending errors
    void RecordError(const QString &text);
    void ClearError(const QString &text);
    void FailSend();
    void OnTimeout();

    // waiting
    ServerConversation::Outcome await(const std::function<bool()> &done, int milliseconds);
    ServerConversation::Outcome awaitReplyWithin(Ticket ticket, int milliseconds);
    bool stepDone(ServerConversation::Outcome outcome, Ticket ticket = 0);
    bool awaitReply(Ticket ticket);
    bool accepted(Ticket ticket) const;

    // session
    void setState(SessionState state);
    bool ConnectToServer();
    bool pop3LogOn();
    bool credentialsFit();
    bool startTls();
    bool authenticate();
    bool authenticateWithToken();
    QString authRefusalText(const smtpframing::SmtpReply &reply);
    QString withoutToken(QString text) const;
    void CloseConnection();
    void abandonSession();
    bool failTransaction(bool inStep);
    Ticket expect(Command command);
    Ticket sendCommand(Command command, const QByteArray &line);
    bool sendLine(const QByteArray &line);
    bool sendBytes(const QByteArray &bytes);
    bool sendEnvelope(const QByteArray &mailFrom);
    bool sendEnvelopePipelined(const QByteArray &mailFrom);
    bool failPipelined();
    bool refusedInStep() const;
    bool sendContent(const mimecompose::OutgoingMessage &msg);
    bool sendBlock(const QByteArray &block);
    void raiseStatus(const QString &text);
    void beginTls();

    // conversation events
    void onData(const QByteArray &data);
    void onLost(const QString &reason);
    void onSendProgress(qint32 bytesSent, qint32 bytesRemaining);
    bool takeSmtpReply();
    void handleReply(const smtpframing::SmtpReply &reply);
    void answerChallenge(const smtpframing::SmtpReply &reply);
    void noteCapabilities(const smtpframing::SmtpReply &ehloReply);
    void rejectReply(const QString &text);

    // property helpers
    QStringList splitList(const QString &value) const;
    QStringList cleanedList(const QString &value) const;
    void checkAddresses(const QString &value, const QString &errorText);
    bool assignHost(QString &value, QString &stored, const QString &errorText);
    void setPort(int value, int &stored);

    // properties
    QString m_LastError;
    bool m_AsHTML = false;
    QList<mimecompose::Attachment> m_Attachments;
    QStringList m_AttachmentPaths;
    qint64 m_AttachmentBytes = 0;
    qint64 m_AttachmentNameChars = 0;
    QStringList m_To, m_ToNames, m_Cc, m_CcNames, m_Bcc;
    int m_ConnectRetry = 3;
    QString m_ContentBase;
    QString m_Delimiter = QStringLiteral(";");
    int m_EmailAddressValidation = VALIDATE_SYNTAX;
    int m_EncodeType = MIME_ENCODE;
    QString m_From;
    QString m_FromDisplayName;
    QByteArray m_Message; // normalised, UTF-8
    QByteArray m_MessageIdentity;
    bool m_EightBit = false;
    short m_TimeOutNSeconds = 30;
    short m_ConnectTimeOutNSeconds = 0;
    bool m_ServerSilent = false;
    QString m_Password;
    QString m_BearerToken;
    bool m_TokenRefused = false;
    int m_Priority = NORMAL_PRIORITY;
    QString m_PriorityWord;
    bool m_Receipt = false;
    QString m_ReplyToAddress;
    QString m_POP3Host;
    QString m_SMTPHost;
    int m_SMTPHostValidation = VALIDATE_HOST_DNS;
    int m_SMTPPort = 25;
    int m_POP3Port = 110;
    QString m_Subject;
    bool m_UseAuthentication = false;
    bool m_UsePopAuthentication = false;
    QString m_Username;
    TlsOptions m_SMTPTls;
    TlsOptions m_POP3Tls;

    // state
    QStringList m_PendingErrors;
    bool m_Aborted = false;
    bool m_KeepOpen = false;
    SessionState m_state = SessionState::Closed;
    QStringList m_AuthMechanisms;
    // The token log-on under way: its mechanism (None for the password), the response the
    // server's empty challenge is owed, whether the token has gone out, and what the
    // server's error challenge said.
    struct TokenExchange {
        sasl::Mechanism mechanism = sasl::Mechanism::None;
        QByteArray initialBase64; // never shown, like the token itself
        QByteArray pendingResponse;
        bool tokenSent = false;
        bool challenged = false;
        sasl::ErrorChallenge error;
    } m_TokenExchange;
    bool m_AuthEqualsLoginOffered = false;
    bool m_StartTlsOffered = false;
    bool m_PipeliningOffered = false;
    bool m_EightBitMimeOffered = false;
    bool m_WaitAborted = false; // AbortWait was called during this send or Connect
    bool m_DataOpened = false;  // DATA was answered 354 behind a refused pipelined command
    // How the last send failed: the first refusing reply and the command it answered, a
    // failure on our side (the message itself), or the whole text sent.
    struct Refusal {
        int code = 0;
        Command command = Command::Greeting;
        Ticket ticket = 0; // 0: no command's reply (a shutdown announced unasked)
    } m_Refusal;
    bool m_LocalFailure = false;
    bool m_MessageComplete = false;
    QByteArray m_Incoming;
    POP3_InMail *m_pop3 = nullptr; // the POP3 log-on before sending, while it runs

    qint64 m_BytesSent = 0;
    qint64 m_BytesQueued = 0;
    qint64 m_EstimatedSize = 0;
    int m_LastPercent = 0;

    // The socket, and the replies the server owes, oldest first: a reply settles the
    // command at the front, so it is judged against what was asked, never taken for the
    // answer to another one.
    ServerConversation m_conv;
};
