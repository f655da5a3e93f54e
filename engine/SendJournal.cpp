#include "engine/SendJournal.h"

#include "engine/FileNaming.h"
#include "support/fileops/FileFunctions.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

QByteArray Line(const QByteArray &name, qint64 size, qint64 mtimeNs)
{
    return "accepted " + QByteArray::number(size) + ' ' + QByteArray::number(mtimeNs) + ' ' + name +
           '\n';
}

} // namespace

SendJournal::SendJournal(const QString &outboundDir)
    : m_dir(outboundDir.endsWith(QLatin1Char('/')) ? outboundDir : outboundDir + QLatin1Char('/')),
      m_path(m_dir + QStringLiteral(".pcn-sent"))
{
}

SendJournal::~SendJournal()
{
    Close();
    if (m_entries.isEmpty()) {
        if (QFile::exists(m_path))
            QFile::remove(m_path);
    } else if (m_appended > 0) {
        Rewrite(); // only the unfinished entries stay
    }
}

void SendJournal::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool SendJournal::Describe(const QString &path, Entry &e)
{
    FileIdentity id;
    if (!DescribeFile(path, id))
        return false;
    e = {id.name, id.size, id.mtimeNs};
    return true;
}

void SendJournal::Load()
{
    m_entries.clear();
    QFile f(m_path);
    if (!f.open(QIODevice::ReadOnly))
        return;
    // The journal is small: one line per send that was not finished.
    const QByteArray data = f.read(1024 * 1024);
    f.close();
    bool stale = false;
    for (const QByteArray &line : data.split('\n')) {
        const QList<QByteArray> w = line.trimmed().split(' ');
        if (w.size() == 2 && w[0] == "finished") {
            m_entries.removeIf([&](const Entry &e) { return e.name == w[1]; });
            stale = true;
            continue;
        }
        if (w.size() != 4 || w[0] != "accepted")
            continue;
        Entry e{w[3], w[1].toLongLong(), w[2].toLongLong()};
        Entry now;
        if (Describe(m_dir + QFile::decodeName(QByteArray::fromHex(e.name)), now))
            m_entries.append(e);
        else
            stale = true;
    }
    if (stale)
        Rewrite();
}

int SendJournal::OpenForAppend()
{
    if (m_fd >= 0)
        return 0;
    const int fd = OpenJournalForAppend(m_path, m_dir);
    if (fd < 0)
        return -fd;
    m_fd = fd;
    return 0;
}

bool SendJournal::Prepare(const QString &path)
{
    m_prepared.reset();
    Entry e;
    if (!Describe(path, e))
        return false;
    m_prepared = e;
    m_preparedPath = path;
    OpenForAppend(); // tried again, and a failure reported, when the acceptance is recorded
    return true;
}

QByteArray SendJournal::PreparedIdentity() const
{
    if (!m_prepared)
        return QByteArray();
    return m_prepared->name + ' ' + QByteArray::number(m_prepared->size) + ' ' +
           QByteArray::number(m_prepared->mtimeNs);
}

int SendJournal::RecordAccepted(const QString &path)
{
    return Prepare(path) ? RecordAccepted() : ENOENT;
}

int SendJournal::RecordAccepted()
{
    if (!m_prepared)
        return ENOENT;
    const Entry e = *m_prepared;
    m_prepared.reset();
    // A file taken away during the send has nothing left to protect.
    Entry now;
    if (!Describe(m_preparedPath, now))
        return ENOENT;
    if (const int err = OpenForAppend())
        return err;
    const QByteArray line = Line(e.name, e.size, e.mtimeNs);
    int err = WriteAllBytes(m_fd, line);
    // The size is all the metadata the line needs: fdatasync spares the time stamps.
    if (err == 0 && ::fdatasync(m_fd) != 0)
        err = errno;
    m_appended += line.size();
    if (err != 0)
        Close(); // reopened next time
    if (err == 0)
        m_entries.append(e);
    return err;
}

bool SendJournal::WasAccepted(const QString &path) const
{
    Entry e;
    return !m_entries.isEmpty() && Describe(path, e) && m_entries.contains(e);
}

void SendJournal::Forget(const QString &path)
{
    const QByteArray name = QFile::encodeName(FileFunctions::GetFileNameFromPath(path)).toHex();
    const qsizetype before = m_entries.size();
    m_entries.removeIf([&](const Entry &e) { return e.name == name; });
    if (m_entries.size() == before)
        return;
    // Dropping a finished entry needs no sync: an entry left behind by a crash names a file
    // that is gone, and the next Load drops it. During a pass a line saying so is appended
    // (rewriting or truncating the file for every message cost more than the send's own
    // sync); the file is emptied now and then, and compacted when the pass ends.
    if (m_fd >= 0) {
        if (m_entries.isEmpty() && m_appended > kCompactAt) {
            if (::ftruncate(m_fd, 0) == 0)
                m_appended = 0;
            return;
        }
        const QByteArray line = "finished " + name + '\n';
        if (WriteAllBytes(m_fd, line) == 0) {
            m_appended += line.size();
            return;
        }
    }
    Rewrite();
}

bool SendJournal::Rewrite()
{
    Close(); // the file is replaced or removed below
    m_appended = 0;
    if (m_entries.isEmpty())
        return QFile::remove(m_path) || !QFile::exists(m_path);
    QByteArray data;
    for (const Entry &e : m_entries)
        data += Line(e.name, e.size, e.mtimeNs);
    const QString temp = m_path + QStringLiteral(".new");
    const int fd =
        ::open(QFile::encodeName(temp).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const int err = WriteAllBytes(fd, data);
    if (::close(fd) != 0 || err != 0) {
        QFile::remove(temp);
        return false;
    }
    // Replacing our own journal is intended here.
    return ::rename(QFile::encodeName(temp).constData(), QFile::encodeName(m_path).constData()) ==
           0;
}
