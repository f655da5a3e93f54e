#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

struct Pop3Mail;

// POP3 deletes a message only when the session ends with QUIT: a connection lost after a
// DELE puts the message back. The journal remembers every message whose files are on disk
// and whose deletion is not known to be final, so that such a message is deleted again at
// the next session instead of being filed a second time. It also covers a crash between
// the files and the DELE.
//
// One hidden file per mailbox in the inbound directory, one hex fingerprint per line.
class FiledMessageJournal
{
public:
    // mailboxKey names the mailbox (user and host): each has its own journal.
    FiledMessageJournal(const QString &inboundDir, const QString &mailboxKey);

    // Reads the journal; a missing file is an empty journal.
    void Load();

    // A fingerprint of the message as fetched: its header (with the receiving server's
    // trace lines), size and text.
    static QByteArray Fingerprint(const Pop3Mail &mail);

    // True (once) when the message was filed at an earlier session.
    bool TakeFiled(const QByteArray &fingerprint);

    // Records a filed message before its DELE; the line is synced to disk.
    bool AddFiled(const QByteArray &fingerprint);

    // The server refused the DELE of a filed message: it is still there after QUIT, so its
    // entry outlives this session's commit.
    void KeepFiled(const QByteArray &fingerprint);

    // The session ended with a successful QUIT: every deletion of this session is final.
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
