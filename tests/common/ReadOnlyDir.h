#pragma once

#include <QFile>
#include <QProcess>
#include <QString>

#include <sys/stat.h>
#include <unistd.h>

namespace pcntest
{

// Makes a directory refuse new files, also for root (immutable flag); undone on scope exit.
class ReadOnlyDir
{
public:
    explicit ReadOnlyDir(const QString &dir) : m_dir(dir)
    {
        if (::geteuid() == 0)
            m_ok = QProcess::execute("chattr", {"+i", dir}) == 0;
        else
            m_ok = ::chmod(QFile::encodeName(dir).constData(), 0555) == 0;
    }
    ~ReadOnlyDir()
    {
        if (::geteuid() == 0)
            QProcess::execute("chattr", {"-i", m_dir});
        else
            ::chmod(QFile::encodeName(m_dir).constData(), 0755);
    }
    bool ok() const { return m_ok; }

private:
    QString m_dir;
    bool m_ok = false;
};

} // namespace pcntest
