#pragma once

#include "engine/InboundFiling.h"
#include "engine/MailTransport.h"
#include "engine/localmail/LocalMailSession.h"

#include <QString>

#include <memory>

// Local Mail (MailSystem 1): the profile's Maildir is the inbox, the sendmail interface the
// way out, both through a localmail::Session logged on for one profile and pass.
class LocalMailTransport : public MailTransport
{
public:
    explicit LocalMailTransport(MailHost &engine);

    // In the order the pass calls them. The logon: MAPI_E_LOGON_FAILED refuses the profile.
    SessionOpenResult OpenSession(const ProfileRecord &profile) override;
    // ExecSendCDOMail: one message through the outbox.
    bool SendMail(QString &DestAdreess, QString &FileToSend, QString &MsgSubject,
                  QString &MsgText) override;
    // ExecGetCDOMail: the inbox, filed by the engine.
    bool GetMail(const QString &InboundDir, const QString &FileExtention,
                 bool CreateInfFileInboundMsgs, bool CreateAttchsInMsgs,
                 const QString &ResFilesExtention) override;
    // The logoff.
    void CloseSession() override;

private:
    std::unique_ptr<localmail::Session> m_session;
    InboundFiler m_filer;
    bool m_closed = false;
};
