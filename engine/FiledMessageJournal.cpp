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
    return WriteAllBytes(fd, data) == 0 && ::fsync(fd) == 0;
}

} // namespace

FiledMessageJournal::FiledMessageJournal(const QString &inboundDir, const QString &mailboxKey)
{
    const QByteArray key =
        QCryptographicHash::hash(mailboxKey.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    QString dir = inboundDir;
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    m_path = dir + QStringLiteral(".pcn-filed-") + QString::fromLatin1(key);
}

void FiledMessageJournal::Load()
{
    m_loaded.clear();
    m_taken.clear();
    m_loadedOnce = true;
    QFile f(m_path);
    if (!f.open(QIODevice::ReadOnly))
        return;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QByteArray l = line.trimmed();
        if (!l.isEmpty())
            m_loaded.insert(l);
    }
}

bool FiledMessageJournal::TakeFiled(const QByteArray &fingerprint)
{
    if (!m_loaded.remove(fingerprint))
        return false;
    m_taken.insert(fingerprint);
    return true;
}

bool FiledMessageJournal::AddFiled(const QByteArray &fingerprint)
{
    const QByteArray native = QFile::encodeName(m_path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool ok = WriteAllAndSync(fd, fingerprint + '\n');
    return ::close(fd) == 0 && ok;
}

void FiledMessageJournal::KeepFiled(const QByteArray &fingerprint)
{
    m_taken.remove(fingerprint);
    m_loaded.insert(fingerprint);
}

void FiledMessageJournal::SessionCommitted(bool sawEveryMessage)
{
    if (!m_loadedOnce)
        return;
    // What is left: entries of earlier sessions not met again, unless the whole mailbox
    // was seen (then they are no longer on the server).
    const QSet<QByteArray> keep = sawEveryMessage ? QSet<QByteArray>() : m_loaded;
    Rewrite(keep);
    m_loaded = keep;
    m_taken.clear();
}

bool FiledMessageJournal::Rewrite(const QSet<QByteArray> &entries)
{
    if (entries.isEmpty())
        return QFile::remove(m_path) || !QFile::exists(m_path);
    QByteArray data;
    for (const QByteArray &e : entries)
        data += e + '\n';
    const QString temp = m_path + QStringLiteral(".new");
    const QByteArray native = QFile::encodeName(temp);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool ok = WriteAllAndSync(fd, data);
    if (::close(fd) != 0 || !ok) {
        QFile::remove(temp);
        return false;
    }
    // Replacing our own journal is intended here.
    return ::rename(native.constData(), QFile::encodeName(m_path).constData()) == 0;
}
