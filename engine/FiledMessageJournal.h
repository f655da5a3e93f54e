#pragma once

#include "engine/FileNaming.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <utility>

// A mailbox may put a deleted message back (POP3 deletes only when the session ends with
// QUIT, so a connection lost after a DELE undoes it), and the engine may die between a
// message's files and its deletion. The journal remembers every message whose files are
// on disk and whose deletion is not known to be final, so that such a message is deleted
// again at the next session instead of being filed a second time.
//
// A mailbox that names its messages before fetching them (IMAP: UIDVALIDITY and UID) gives
// each entry that key as well, so a filed message is recognised without fetching it again;
// a mailbox whose messages stay after filing (kept and marked seen) keeps its entries as
// long as the messages are there (KeepOnly). When the keys change (a new UIDVALIDITY) the
// fingerprint still recognises the message.
//
// One hidden file per mailbox in the inbound directory, one entry per line: the fingerprint,
// then a blank and the key when there is one. The mailbox makes both: printable, without
// blanks, stable for a message across sessions.
//
// Files written for several messages are put in place together, so their entries cannot
// simply follow the renames (a crash between the two would have them filed again). Before
// the renames each message gets a pending line: "~", then the name (hex), size and
// modification time of the file renamed last, then the entry. Its entry line follows once
// the files and their directory are synced. A pending line without its entry counts when
// that file is in place as described (the renames got that far), and not otherwise.
class FiledMessageJournal
{
public:
    // mailboxKey names the mailbox (user and host): each has its own journal.
    FiledMessageJournal(const QString &inboundDir, const QString &mailboxKey);
    ~FiledMessageJournal();
    FiledMessageJournal(const FiledMessageJournal &) = delete;
    FiledMessageJournal &operator=(const FiledMessageJournal &) = delete;

    // Reads the journal; a missing file is an empty journal.
    void Load();

    // True (once) when the message was filed at an earlier session.
    bool TakeFiled(const QByteArray &fingerprint);
    // True when an entry of an earlier session has this key (not taken yet).
    bool HasKey(const QByteArray &key) const;
    // The fingerprint of the earlier entry with this key, taken as TakeFiled does; empty
    // when there is none.
    QByteArray TakeFiledByKey(const QByteArray &key);

    // Records a filed message before its deletion; the line is synced to disk. False when
    // it could not be written.
    bool AddFiled(const QByteArray &fingerprint, const QByteArray &key = QByteArray());

    // The lines of several filed messages, written with one sync (AddFiled without its
    // bookkeeping: it touches only the file, so it may run on another thread than the rest
    // while nothing else writes the file). Note each entry once the call returned true.
    using Entry = std::pair<QByteArray, QByteArray>; // fingerprint, key
    bool AppendFiled(const QList<Entry> &entries);
    void NoteFiled(const QByteArray &fingerprint, const QByteArray &key);
    // The pending lines of several messages about to be put in place, with one sync: the
    // entry and the file each message puts in place last (its FileIdentity, named by the
    // final name). Same thread rules as AppendFiled.
    struct Pending {
        QByteArray fingerprint;
        QByteArray key;
        FileIdentity lastFile;
    };
    bool AppendPending(const QList<Pending> &pending);

    // The mailbox refused to delete a filed message: it is still there after the session,
    // so its entry outlives this session's commit.
    void KeepFiled(const QByteArray &fingerprint);

    // Every deletion of this session is final (POP3: the session ended with QUIT).
    // sawEveryMessage: the whole mailbox was walked, so entries not seen are gone too.
    void SessionCommitted(bool sawEveryMessage);

    // The messages stay in the mailbox after filing: the entries of those whose keys are
    // listed stay, every other entry goes (its message is no longer there).
    bool KeepOnly(const QSet<QByteArray> &keys);

    QString FilePath() const { return m_path; }

private:
    // fingerprint -> key (empty for a mailbox without keys)
    using Entries = QHash<QByteArray, QByteArray>;
    bool Rewrite(const Entries &entries);
    bool AppendLines(const QByteArray &lines);
    void Close();

    QString m_dir;
    QString m_path;
    // Open for appending from the first entry of a session until the file is rewritten:
    // one open per session, not one per message.
    int m_fd = -1;
    Entries m_loaded;                      // as read at Load, minus entries taken
    Entries m_taken;                       // matched this session and deleted again
    Entries m_added;                       // written this session
    QHash<QByteArray, QByteArray> m_byKey; // key -> fingerprint, of the loaded entries
    bool m_loadedOnce = false;
};
