/*
 * Keeps a per-mailbox journal file of filed messages, each a fingerprint with an optional key, and
 * rewrites it when a session commits. Load parses entry lines and "~" pending lines into m_loaded
 * and builds the key index m_byKey. During a session, TakeFiled moves matches into m_taken,
 * AddFiled or NoteFiled record new ones in m_added, and KeepFiled moves an entry back. AppendLines
 * reuses one open descriptor across appends, while Rewrite closes it and replaces the file through
 * a synced temporary file and a rename.
 */
#include "engine/FiledMessageJournal.h"

#include "engine/FileNaming.h"

#include <QCryptographicHash>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace
{

bool WriteAllAndSync(int fd, const QByteArray &data)
{
    // True only when every byte was written and fsync succeeded; a failed write skips the fsync.
    return WriteAllBytes(fd, data) == 0 && ::fsync(fd) == 0;
}

} // namespace

FiledMessageJournal::FiledMessageJournal(const QString &inboundDir, const QString &mailboxKey)
{
    // The file name uses the first 16 hex digits of the SHA-256 of the mailbox key, so any
    // characters in that key give a plain file name.
    const QByteArray key =
        QCryptographicHash::hash(mailboxKey.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    m_dir = inboundDir;
    if (!m_dir.endsWith(QLatin1Char('/')))
        m_dir += QLatin1Char('/');
    m_path = m_dir + QStringLiteral(".pcn-filed-") + QString::fromLatin1(key);
}

FiledMessageJournal::~FiledMessageJournal()
{
    Close();
}

void FiledMessageJournal::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void FiledMessageJournal::Load()
{
    m_loaded.clear();
    m_taken.clear();
    m_added.clear();
    m_byKey.clear();
    // Set before the open attempt, so a missing file still counts as loaded and a later commit may
    // rewrite or remove it.
    m_loadedOnce = true;
    Close();
    QFile f(m_path);
    if (!f.open(QIODevice::ReadOnly))
        return;
    struct PendingFile {
        QByteArray key;
        FileIdentity file;
    };
    // Keyed by fingerprint, so a later pending line for the same message replaces an earlier one.
    QHash<QByteArray, PendingFile> pending;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QByteArray l = line.trimmed();
        if (l.isEmpty())
            continue;
        if (l.startsWith('~')) {
            // ~name size mtime fingerprint [key]
            const QList<QByteArray> w = l.mid(1).split(' ');
            // Name, size, mtime and fingerprint are required; a fifth field is the key.
            if (w.size() < 4)
                continue;
            pending.insert(w[3], {w.size() > 4 ? w[4] : QByteArray(),
                                  {w[0], w[1].toLongLong(), w[2].toLongLong()}});
            continue;
        }
        const qsizetype blank = l.indexOf(' ');
        // For "abc 7:42" the fingerprint is "abc" and the key is "7:42"; a line "abc" alone gives
        // an empty key.
        const QByteArray fingerprint = blank < 0 ? l : l.left(blank);
        const QByteArray key = blank < 0 ? QByteArray() : l.mid(blank + 1).trimmed();
        // A message filed again under a new key appends a second line: the last one counts.
        m_loaded.insert(fingerprint, key);
        // The entry line settles the message, so its pending line is not checked against the disk.
        pending.remove(fingerprint);
    }
    // Cut off between its pending line and its entry: filed when its last file is in place.
    for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
        // The pending line holds the name as hex; it is decoded to the native name and joined to
        // the directory.
        const QString path = m_dir + QFile::decodeName(QByteArray::fromHex(it->file.name));
        FileIdentity found;
        if (DescribeFile(path, found) && found == it->file)
            m_loaded.insert(it.key(), it->key);
    }
    // Built after the pending lines are resolved, so their keys are indexed too; entries with an
    // empty key are left out.
    for (auto it = m_loaded.cbegin(); it != m_loaded.cend(); ++it)
        if (!it.value().isEmpty())
            m_byKey.insert(it.value(), it.key());
}

bool FiledMessageJournal::TakeFiled(const QByteArray &fingerprint)
{
    const auto it = m_loaded.constFind(fingerprint);
    if (it == m_loaded.constEnd())
        return false;
    // The key is kept, so that KeepFiled can restore the entry and KeepOnly can still match it.
    m_taken.insert(fingerprint, it.value());
    m_loaded.erase(it);
    return true;
}

bool FiledMessageJournal::HasKey(const QByteArray &key) const
{
    const auto it = m_byKey.constFind(key);
    // m_byKey is not pruned when an entry is taken, so the fingerprint must still be loaded under
    // this key.
    return it != m_byKey.constEnd() && m_loaded.value(it.value()) == key;
}

QByteArray FiledMessageJournal::TakeFiledByKey(const QByteArray &key)
{
    if (!HasKey(key))
        return QByteArray();
    const QByteArray fingerprint = m_byKey.value(key);
    TakeFiled(fingerprint);
    return fingerprint;
}

bool FiledMessageJournal::AddFiled(const QByteArray &fingerprint, const QByteArray &key)
{
    // NoteFiled runs only after the line is synced, so the bookkeeping never holds an unwritten
    // entry.
    if (!AppendFiled({{fingerprint, key}}))
        return false;
    NoteFiled(fingerprint, key);
    return true;
}

bool FiledMessageJournal::AppendFiled(const QList<Entry> &entries)
{
    QByteArray lines;
    for (const auto &[fingerprint, key] : entries)
        lines += key.isEmpty() ? fingerprint + '\n' : fingerprint + ' ' + key + '\n';
    return AppendLines(lines);
}

bool FiledMessageJournal::AppendPending(const QList<Pending> &pending)
{
    QByteArray lines;
    for (const Pending &p : pending) {
        lines += '~' + p.lastFile.name + ' ' + QByteArray::number(p.lastFile.size) + ' ' +
                 QByteArray::number(p.lastFile.mtimeNs) + ' ' + p.fingerprint;
        lines += p.key.isEmpty() ? QByteArray("\n") : ' ' + p.key + '\n';
    }
    return AppendLines(lines);
}

bool FiledMessageJournal::AppendLines(const QByteArray &lines)
{
    if (lines.isEmpty())
        return true;
    // Opened lazily on the first append and kept until Close.
    if (m_fd < 0) {
        const int fd = OpenJournalForAppend(m_path, m_dir);
        if (fd < 0)
            return false;
        m_fd = fd;
    }
    // After a failure the descriptor is dropped, so the next append reopens the file.
    if (!WriteAllAndSync(m_fd, lines)) {
        Close();
        return false;
    }
    return true;
}

void FiledMessageJournal::NoteFiled(const QByteArray &fingerprint, const QByteArray &key)
{
    m_added.insert(fingerprint, key);
}

void FiledMessageJournal::KeepFiled(const QByteArray &fingerprint)
{
    const auto it = m_taken.constFind(fingerprint);
    // The taken key wins; otherwise the key noted this session, else an empty key.
    const QByteArray key = it != m_taken.constEnd() ? it.value() : m_added.value(fingerprint);
    m_taken.remove(fingerprint);
    m_loaded.insert(fingerprint, key);
    if (!key.isEmpty())
        m_byKey.insert(key, fingerprint);
}

void FiledMessageJournal::SessionCommitted(bool sawEveryMessage)
{
    if (!m_loadedOnce)
        return;
    // What is left: entries of earlier sessions not met again, unless the whole mailbox
    // was seen (then they are no longer on the server).
    const Entries keep = sawEveryMessage ? Entries() : m_loaded;
    Rewrite(keep);
    m_loaded = keep;
    m_taken.clear();
    m_added.clear();
}

bool FiledMessageJournal::KeepOnly(const QSet<QByteArray> &keys)
{
    if (!m_loadedOnce)
        return false;
    Entries keep;
    for (const Entries *part : {&m_loaded, &m_taken, &m_added}) {
        for (auto it = part->cbegin(); it != part->cend(); ++it) {
            if (keys.contains(it.value()))
                keep.insert(it.key(), it.value());
        }
    }
    // Nothing new and nothing gone: no rewrite (a pass that filed nothing).
    const bool unchanged = m_added.isEmpty() && keep.size() == m_loaded.size() + m_taken.size();
    if (!unchanged && !Rewrite(keep))
        return false;
    m_loaded = keep;
    m_taken.clear();
    m_added.clear();
    return true;
}

bool FiledMessageJournal::Rewrite(const Entries &entries)
{
    Close(); // the file is replaced or removed
    if (entries.isEmpty())
        return QFile::remove(m_path) || !QFile::exists(m_path);
    QByteArray data;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        data += it.value().isEmpty() ? it.key() + '\n' : it.key() + ' ' + it.value() + '\n';
    const QString temp = m_path + QStringLiteral(".new");
    const QByteArray native = QFile::encodeName(temp);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool ok = WriteAllAndSync(fd, data);
    // A close failure also discards the temporary file, since a write error can show up only at
    // close.
    if (::close(fd) != 0 || !ok) {
        QFile::remove(temp);
        return false;
    }
    // Replacing our own journal is intended here.
    return ::rename(native.constData(), QFile::encodeName(m_path).constData()) == 0;
}
