#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

// A mailbox may put a deleted message back (POP3 deletes only when the session ends with
// QUIT, so a connection lost after a DELE undoes it), and the engine may die between a
// message's files and its deletion. The journal remembers every message whose files are
// on disk and whose deletion is not known to be final, so that such a message is deleted
// again at the next session instead of being filed a second time.
//
// One hidden file per mailbox in the inbound directory, one fingerprint per line. The
// mailbox makes the fingerprints: hex digits, stable for a message across sessions.
class FiledMessageJournal
{
public:
    // mailboxKey names the mailbox (user and host): each has its own journal.
    FiledMessageJournal(const QString &inboundDir, const QString &mailboxKey);

    // Reads the journal; a missing file is an empty journal.
    void Load();

    // True (once) when the message was filed at an earlier session.
    bool TakeFiled(const QByteArray &fingerprint);

    // Records a filed message before its deletion; the line is synced to disk.
    bool AddFiled(const QByteArray &fingerprint);

    // The mailbox refused to delete a filed message: it is still there after the session,
    // so its entry outlives this session's commit.
    void KeepFiled(const QByteArray &fingerprint);

    // Every deletion of this session is final (POP3: the session ended with QUIT).
    // sawEveryMessage: the whole mailbox was walked, so entries not seen are gone too.
    void SessionCommitted(bool sawEveryMessage);

    QString FilePath() const { return m_path; }

private:
    bool Rewrite(const QSet<QByteArray> &entries);

    QString m_path;
    QSet<QByteArray> m_loaded; // as read at Load, minus entries taken
    QSet<QByteArray> m_taken;  // matched this session and deleted again
    bool m_loadedOnce = false;
};
