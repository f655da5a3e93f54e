#pragma once

#include "config/store/Mdl_FicheiroConf.h"
#include "engine/InboundFiling.h"
#include "mailengine/imap/IMAP_InMail.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

class MailHost;

// The inbox of an Internet Mail profile read over IMAP: the profile's folder, its messages
// in ascending UID order. With Delete or MoveToFolder every message of the folder is
// filed, with KeepMarkSeen those without \Seen. Each message is known to the journal by
// UIDVALIDITY and UID, so one filed before is not fetched again; after its files and its
// journal entry it is deleted, moved to ImapFiledFolder or marked seen (Delete below),
// several messages in one command: one round trip per message would cost more than the
// fetching. Until then the journal is what keeps the message from being filed twice.
class ImapMailbox : public InboundMailbox
{
public:
    // clean masks the password in texts from the server or the client.
    ImapMailbox(MailHost &host, std::function<QString(const QString &)> clean);
    ~ImapMailbox();

    // Logs on to the profile's inbound server (Pop3Server, Pop3Port); false with
    // LastError(). May be called again after a failure.
    bool Connect(const ProfileRecord &profile, const TlsOptions &tls, qint16 timeoutSecs);
    QString LastError() const;
    IMAP_InMail &Client() { return *m_imap; }

    // Ends the session: the expunge that deletions without UIDPLUS wait for, the journal
    // (deletions final, or the entries of kept messages), LOGOUT. Nothing of it after a
    // wait was abandoned: the conversation is out of step, the connection is dropped.
    void EndSession(InboundFiler &filer);
    // Ends the wait in progress (a stop).
    void AbortWait();

    // InboundMailbox
    int Count() override;
    FetchResult Fetch(int index, FetchedMessage &out) override;
    bool Delete(int index) override;
    void ReportCannotCreate(const QString &file, const FileError &error) override;
    QString MailboxKey() const override;
    QByteArray MessageKey(int index) const override;
    void PlanFetches(const QList<int> &indexes) override;
    QString AlreadyFiledText() const override;

private:
    quint32 Uid(int index) const { return m_uids.at(index - 1); }
    // After a failed call: true when it failed because a stop ended its wait.
    bool StoppedInWait();
    // Logged as an ERROR and boxed: text + ": " + the client's last error.
    void Failure(const QString &text);
    bool EnsureFiledFolder();
    // Carries out the action after filing for the messages queued by Delete.
    bool FlushActions();

    MailHost &m_host;
    std::function<QString(const QString &)> m_clean;
    std::unique_ptr<IMAP_InMail> m_imap;
    ProfileRecord m_profile;
    ImapFolderStatus m_status;
    QList<quint32> m_uids;    // of this pass, ascending
    QList<quint32> m_pending; // filed and journalled, their action not yet sent
    bool m_actionFailed = false;
    bool m_selected = false;
    bool m_expungeAtEnd = false;
    bool m_filedFolderReady = false;
    bool m_dropConnection = false;
};
