#pragma once

#include "engine/EngineMessageBox.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

// How a mail system plugs into the engine
// ---------------------------------------
// The processing pass talks to a profile's mail system only through MailTransport. An
// adapter derives from it and registers a creator for its MailSystem number (1 local
// mail, 2 Internet Mail) in RegisterBuiltInMailTransports() (BuiltInTransports.cpp); the
// pass never names an adapter.
//
// Per profile and pass the engine creates a new object, then calls OpenSession once. Only
// after Opened does it call SendMail for each outbound file (outbound work first), then
// GetMail once, then CloseSession. On Failed or PassError the object is released without
// CloseSession, so its destructor must drop any connection it opened half-way.
// A stop may close the session from inside GetMail (CheckStop below): the object stays
// alive until the call returns, but the adapter must return at once when CheckStop() is
// true.
//
// An adapter sees the engine only as a MailHost. Inbound messages are filed by the
// engine's InboundFiler (InboundFiling.h): the adapter hands it its mailbox (count, fetch,
// delete) and the filer writes the files, keeps the journal of filed messages and deletes
// each message only after its files are on disk. A send that succeeded is reported with
// SendAccepted at once (the engine's journal of sends), and composes the message with the
// Message-ID that MessageIdentity gives; an adapter that waits on a server
// installs a stop handler that ends the wait, so that a stop need not wait for a message.

struct ProfileRecord;

enum class LogLevel {
    Information, // "INFORMATION: "
    Error,       // "ERROR:\t "
    Alert,       // "ALERT:\t "
    Warning,     // "WARNING:\t "
    Debug,       // written as it stands; the caller writes it only in debug mode
};

// Settings read at the engine's start that adapters need.
struct MailHostSettings {
    // The local mail system's submission command (GlobalConfig\SendmailCommand).
    QString SendmailCommand;
};

// What an adapter (and the inbound-file writer) may ask of the engine that runs it.
class MailHost
{
public:
    virtual void WriteLogLine(LogLevel level, const QString &text) = 0;
    // Shows the box only when ShowErrorMsgs is on; blocks until it is answered.
    virtual void ShowBox(const QString &text, BoxIcon icon, const QString &title) = 0;
    virtual bool ModeDebug() const = 0;
    // The check point: when a stop is pending, stops the engine and returns true.
    virtual bool CheckStop() = 0;
    virtual void Yield() = 0;
    virtual QString ActiveProfileName() const = 0;
    // The "Starting Session" line when another profile's session line was written last.
    virtual void WriteSessionStartLine() = 0;
    virtual const MailHostSettings &Settings() const = 0;
    // A stop was asked for and not yet carried out (the check point carries it out).
    virtual bool StopRequested() const = 0;
    // The message being sent was just accepted by the mail system.
    virtual void SendAccepted() = 0;
    // What identifies the outbound file being sent (its profile, name, size and
    // modification time), for the Message-ID of its message: a second attempt at the same
    // unchanged file carries the same one. Empty outside such a send.
    virtual QByteArray MessageIdentity() const { return QByteArray(); }
    // Called when a stop is asked for, while installed; an empty function removes it.
    virtual void SetStopHandler(std::function<void()> handler) = 0;

    void LogInformation(const QString &text) { WriteLogLine(LogLevel::Information, text); }
    void LogError(const QString &text) { WriteLogLine(LogLevel::Error, text); }
    void LogAlert(const QString &text) { WriteLogLine(LogLevel::Alert, text); }
    void LogWarning(const QString &text) { WriteLogLine(LogLevel::Warning, text); }
    // Warning box titled "Parcelon".
    void Box(const QString &text) { ShowBox(text, BoxIcon::Warning, kBoxTitle); }

protected:
    ~MailHost() = default;
};

enum class SessionOpenResult {
    Opened,       // the session is open
    Failed,       // logged by the adapter; the profile is skipped this pass
    LogonRefused, // the mailbox refused the logon: the profile stays off until the next start
    PassError,    // an unexpected failure: the pass ends here, the rest waits for the next pass
};

// Why a send failed: whether its file is given up or waits for a later pass.
enum class SendFailure {
    Final,        // refused for good (or possibly delivered): the file is not sent again
    Temporary,    // refused for now: the file waits, the other files go on
    SessionEnded, // the session is over: this file and the rest wait for the next pass
};

class MailTransport
{
public:
    explicit MailTransport(MailHost &host) : m_engine(host) {}
    virtual ~MailTransport() = default;
    MailTransport(const MailTransport &) = delete;
    MailTransport &operator=(const MailTransport &) = delete;

    virtual SessionOpenResult OpenSession(const ProfileRecord &profile) = 0;
    virtual void CloseSession() = 0;

    // Called right after the "Starting Session with the Profile" line, for lines that
    // describe the session (the protection of each server connection).
    virtual void SessionStarted() {}

    // Sends one message; true when it was handed over. The texts may be changed for the
    // caller (MsgText gets its trailing line). FileToSend is the attachment path.
    virtual bool SendMail(QString &DestAdreess, QString &FileToSend, QString &MsgSubject,
                          QString &MsgText) = 0;
    // After SendMail gave false: why. An adapter that cannot tell gives Final.
    virtual SendFailure LastSendFailure() const { return SendFailure::Final; }

    // Files every waiting message into InboundDir and deletes it once its files are on
    // disk; true when all were processed, there were none, or a stop ended the loop.
    virtual bool GetMail(const QString &InboundDir, const QString &FileExtention,
                         bool CreateInfFileInboundMsgs, bool CreateAttchsInMsgs,
                         const QString &ResFilesExtention) = 0;

protected:
    // The first steps of every send: MsgText gets its trailing CR and blank, and an
    // attachment path that names no file is reported (AttachmentNotFound) and gives false.
    bool BeginSend(const QString &FileToSend, QString &MsgText);
    // Logs and boxes "Attachment File Not Found: " + FileToSend.
    void AttachmentNotFound(const QString &FileToSend);

    MailHost &m_engine;
};

using MailTransportCreator = std::function<std::unique_ptr<MailTransport>(MailHost &)>;

namespace MailTransportRegistry
{
// A later registration for the same mail system replaces the earlier one (tests use this).
void Register(int mailSystem, MailTransportCreator creator);
void Unregister(int mailSystem);
// Null when no adapter serves that mail system.
std::unique_ptr<MailTransport> Create(int mailSystem, MailHost &host);
} // namespace MailTransportRegistry

// Registers the adapters built into pcneng3 (BuiltInTransports.cpp, part of the program,
// not of the core library, so a test build of the program can bring its own).
void RegisterBuiltInMailTransports();
