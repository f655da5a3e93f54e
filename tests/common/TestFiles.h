#pragma once
// Files as the tests write and read them.

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QString>

namespace pcntest
{

// The file holds exactly bytes afterwards (made or replaced); false when it cannot.
inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Written and dated a minute back: the engine leaves files younger than a second to the
// next pass (a writer may still be busy), these it takes at once.
inline bool writeSettledFile(const QString &path, const QByteArray &bytes)
{
    if (!writeFile(path, bytes))
        return false;
    QFile f(path);
    return f.open(QIODevice::ReadWrite) && f.setFileTime(QDateTime::currentDateTime().addSecs(-60),
                                                         QFileDevice::FileModificationTime);
}

// The bytes of a file; unreadable when it cannot be read (a stand-in such as "<missing>"
// shows in a failed comparison).
inline QByteArray readFile(const QString &path, const QByteArray &unreadable = QByteArray())
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : unreadable;
}

} // namespace pcntest
