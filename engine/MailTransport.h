#pragma once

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
// What an adapter finds on AgentEngine: logging (LogInformation, LogError, Box,
// ShowBox for the debug boxes, ModeDebug), ActiveProfileName, WriteSessionStartLine (the
// "Starting Session" line before the first inbound message), CheckStop (the check point
// before each inbound message), SendAccepted (the moment a send was accepted), Yield. Inbound files
// go through InboundFileBatch (InboundFiles.h): MakeUniqueName for each attachment file,
// TempPathFor to write it, WriteResultFile with the batch, Commit; delete the message on the server
// only after Commit returned true.

class AgentEngine;
struct ProfileRecord;

enum class SessionOpenResult {
    Opened,       // the session is open
    Failed,       // logged by the adapter; the profile is skipped this pass
    LogonRefused, // the mailbox refused the logon: the profile stays off until the next start
    PassError,    // an unexpected failure: the pass ends here, the rest waits for the next pass
};

class MailTransport
{
public:
    explicit MailTransport(AgentEngine &engine) : m_engine(engine) {}
    virtual ~MailTransport() = default;
    MailTransport(const MailTransport &) = delete;
    MailTransport &operator=(const MailTransport &) = delete;

    virtual SessionOpenResult OpenSession(const ProfileRecord &profile) = 0;
    virtual void CloseSession() = 0;

    // Sends one message; true when it was handed over. The texts may be changed for the
    // caller (MsgText gets its trailing line). FileToSend is the attachment path.
    virtual bool SendMail(QString &DestAdreess, QString &FileToSend, QString &MsgSubject,
                          QString &MsgText) = 0;

    // Files every waiting message into InboundDir and deletes it once its files are on
    // disk; true when all were processed, there were none, or a stop ended the loop.
    virtual bool GetMail(const QString &InboundDir, const QString &FileExtention,
                         bool CreateInfFileInboundMsgs, bool CreateAttchsInMsgs,
                         const QString &ResFilesExtention) = 0;

protected:
    AgentEngine &m_engine;
};

using MailTransportCreator = std::function<std::unique_ptr<MailTransport>(AgentEngine &)>;

namespace MailTransportRegistry
{
// A later registration for the same mail system replaces the earlier one (tests use this).
void Register(int mailSystem, MailTransportCreator creator);
void Unregister(int mailSystem);
// Null when no adapter serves that mail system.
std::unique_ptr<MailTransport> Create(int mailSystem, AgentEngine &engine);
} // namespace MailTransportRegistry

// Registers the adapters built into pcneng3 (BuiltInTransports.cpp, part of the program,
// not of the core library, so a test build of the program can bring its own).
void RegisterBuiltInMailTransports();
