#pragma once

#include "engine/InboundFiling.h"
#include "engine/localmail/LocalMailSession.h"

#include <QString>

#include <memory>

class MailHost;

namespace localmail
{

// The inbox of a logged-on session as the engine's filer reads it: the Maildir's messages
// in delivery order, each taken with GetFirst (a filed message leaves the inbox, so the
// first is the next) and deleted from the Maildir once filed.
class LocalMailInbox : public InboundMailbox
{
public:
    LocalMailInbox(MailHost &engine, Session &session, const QString &inboundDir);

    int Count() override;
    FetchResult Fetch(int index, FetchedMessage &out) override;
    bool Delete(int index) override;
    void ReportCannotCreate(const QString &file, const FileError &error) override;
    QString MailboxKey() const override;

private:
    MailHost &m_engine;
    Session &m_session;
    QString m_inboundDir;
    MessageCollection *m_messages = nullptr;
    std::shared_ptr<LocalMessage> m_current;
};

// Logs and boxes an error that has no text of its own: its number and its description.
void ReportMailError(MailHost &engine, const MailError &e);

} // namespace localmail
