#pragma once

#include "engine/internet/ServerMailbox.h"
#include "mailengine/imap/IMAP_InMail.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

// The inbox of an Internet Mail profile read over IMAP: the profile's folder, its messages
// in ascending UID order. With Delete or MoveToFolder every message of the folder is
// filed, with KeepMarkSeen those without \Seen. Each message is known to the journal by
// UIDVALIDITY and UID, so one filed before is not fetched again; after its files and its
// journal entry it is deleted, moved to ImapFiledFolder or marked seen (Delete below),
// several messages in one command: one round trip per message would cost more than the
// fetching. Until then the journal is what keeps the message from being filed twice.
class ImapMailbox : public ServerMailbox
{
public:
    ImapMailbox(MailHost &host, std::function<QString(const QString &)> clean);
    ~ImapMailbox() override;

    void SetBearerToken(const QString &token) override;
    bool TokenRefused() const override;
    bool ServerStayedSilent() const override;
    QString LastError() const override;
    void AbortWait() override;
    void LogOut() override;
    // The expunge that deletions without UIDPLUS wait for, the journal (deletions final,
    // or the entries of kept messages), LOGOUT.
    void EndSession(InboundFiler &filer) override;
    void WatchEvents(QObject *receiver, std::function<void(const QString &)> failed,
                     std::function<void(const QString &)> status) override;

    // InboundMailbox
    int Count() override;
    FetchResult Fetch(int index, FetchedMessage &out) override;
    bool Delete(int index) override;
    QString MailboxKey() const override;
    QByteArray MessageKey(int index) const override;
    void PlanFetches(const QList<int> &indexes) override;
    QString AlreadyFiledText() const override;

private:
    bool LogOn(const TlsOptions &tls, qint16 timeoutSecs) override;
    QString TlsProtocolName() const override;
    quint32 Uid(int index) const { return m_uids.at(index - 1); }
    // Logged as an ERROR and boxed: text + ": " + the client's last error.
    void Failure(const QString &text);
    bool EnsureFiledFolder();
    // Carries out the action after filing for the messages queued by Delete.
    bool FlushActions();

    std::unique_ptr<IMAP_InMail> m_imap;
    ImapFolderStatus m_status;
    QList<quint32> m_uids;    // of this pass, ascending
    QList<quint32> m_pending; // filed and journalled, their action not yet sent
    bool m_actionFailed = false;
    bool m_selected = false;
    bool m_expungeAtEnd = false;
    bool m_filedFolderReady = false;
};
