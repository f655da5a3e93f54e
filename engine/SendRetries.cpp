/*
 * Keeps, per outbound directory, the time each waiting file was first refused, in the hidden
 * .pcn-retry record. Load rebuilds m_entries from that file, FirstRefusal finds or adds an entry,
 * and Forget removes one by name. Every change goes through Save, which writes m_entries alone as
 * the new record, so Load must run first or older lines are lost.
 */
#include "engine/SendRetries.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

SendRetries::SendRetries(const QString &outboundDir)
    : m_dir(outboundDir.endsWith(QLatin1Char('/')) ? outboundDir : outboundDir + QLatin1Char('/')),
      m_path(m_dir + QStringLiteral(".pcn-retry"))
{
}

void SendRetries::Load()
{
    m_entries.clear();
    bool stale = false;
    for (const QList<QByteArray> &w : ReadJournalWords(m_path)) {
        FileIdentity now;
        // Fields are read with value() before the size check, so a short line gives zeros and
        // empty bytes rather than reading out of range, and then fails the check below.
        const Entry e{{w.value(4), w.value(1).toLongLong(), w.value(2).toLongLong()},
                      w.value(3).toLongLong()};
        if (w.size() == 5 && w[0] == "waiting" &&
            DescribeFile(m_dir + QFile::decodeName(QByteArray::fromHex(e.file.name)), now) &&
            now == e.file)
            m_entries.append(e);
        else
            stale = true; // a file gone or changed since, or a line that is no record
    }
    // The stale lines are dropped from disk too; a failed Save is not reported here.
    if (stale)
        Save();
}

QDateTime SendRetries::FirstRefusal(const QString &path, const QDateTime &now, int &err)
{
    err = 0;
    Entry e;
    if (!DescribeFile(path, e.file)) {
        err = ENOENT;
        return now;
    }
    for (const Entry &known : std::as_const(m_entries))
        if (known.file == e.file)
            return QDateTime::fromMSecsSinceEpoch(known.firstMsUtc, Qt::UTC);
    // A line under the same name is of an earlier version of the file.
    m_entries.removeIf([&](const Entry &k) { return k.file.name == e.file.name; });
    e.firstMsUtc = now.toMSecsSinceEpoch();
    m_entries.append(e);
    err = Save();
    // The new entry is taken back so memory matches the record; a same-name line removed above
    // stays removed.
    if (err != 0)
        m_entries.removeLast();
    return now;
}

void SendRetries::Forget(const QString &path)
{
    const QByteArray name = HexFileName(path);
    if (m_entries.removeIf([&](const Entry &e) { return e.file.name == name; }) > 0)
        Save();
}

int SendRetries::Save()
{
    // An empty record is deleted; a file already absent counts as success, anything else gives
    // EIO.
    if (m_entries.isEmpty())
        return QFile::remove(m_path) || !QFile::exists(m_path) ? 0 : EIO;
    QByteArray data;
    for (const Entry &e : std::as_const(m_entries))
        data += "waiting " + QByteArray::number(e.file.size) + ' ' +
                QByteArray::number(e.file.mtimeNs) + ' ' + QByteArray::number(e.firstMsUtc) + ' ' +
                e.file.name + '\n';
    const QString temp = m_path + QStringLiteral(".new");
    const int fd =
        ::open(QFile::encodeName(temp).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    int err = WriteAllBytes(fd, data);
    if (err == 0 && ::fsync(fd) != 0)
        err = errno;
    if (::close(fd) != 0 && err == 0)
        err = errno;
    // Replacing our own record is intended here.
    if (err == 0 &&
        ::rename(QFile::encodeName(temp).constData(), QFile::encodeName(m_path).constData()) != 0)
        err = errno;
    if (err != 0) {
        QFile::remove(temp);
        return err;
    }
    // Once renamed, the directory is synced and that result returned.
    return SyncDirectory(m_dir);
}
