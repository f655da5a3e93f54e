/*
 * Writes dated lines to a per-session temporary log and, when UseLogFile is on, to LogFileName.
 * Each line is appended with one POSIX write loop, and failures are reported in a message box.
 * WriteLog creates the temporary file on its first dated line, and ClearTempLog or Unload removes
 * it. Yield and Now are members set to event processing and the current time, and assigning them
 * changes both.
 */
#include "engine/ProcessingLog.h"

#include "engine/EngineMessageBox.h"
#include "engine/FileErrors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace
{
// WriteLog recognises this exact text and writes it undated, to the log file only.
const QString kRuleLine(88, QLatin1Char('#'));
}

ProcessingLog::ProcessingLog(EngineMessageBox *box)
    : Yield([] { QCoreApplication::processEvents(); }),
      Now([] { return QDateTime::currentDateTime(); }), m_box(box)
{
}

QString ProcessingLog::RuleLine()
{
    return kRuleLine;
}

QString ProcessingLog::FormatLine(const QDateTime &when, const QString &text)
{
    // Day first, then a 24-hour time, then a » before the text.
    return when.toString(QStringLiteral("dd-MM-yyyy HH:mm:ss")) + QStringLiteral(" \u00BB ") + text;
}

int ProcessingLog::AppendLine(const QString &path, const QByteArray &line, int mode)
{
    const QByteArray native = QFile::encodeName(path);
    // O_APPEND places every write at the current end of the file, even when another process
    // appends too. O_CREAT creates a missing file with the given mode.
    const int fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode);
    if (fd < 0)
        return errno;
    // One write call per line: with O_APPEND a reader never sees another writer's bytes
    // inside our line.
    QByteArray data = line;
    data.append("\r\n");
    qsizetype done = 0;
    int err = 0;
    // Loops over short writes and retries calls interrupted by a signal. Any other error stops the
    // loop and its errno is returned.
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
            break;
        }
        done += n;
    }
    // A close failure is returned only when writing succeeded, so the first error wins.
    if (::close(fd) != 0 && err == 0)
        err = errno;
    return err;
}

void ProcessingLog::ShowWriteError(int err)
{
    const FileError e = FileErrorFromErrno(err);
    // This one error number gets a box that names the log file; every other error gets the generic
    // file-error box.
    if (e.number == 76) {
        m_box->Show(QStringLiteral("Error :76\r") + e.description + QStringLiteral(": ") +
                        LogFileName,
                    BoxIcon::Error, kBoxTitle);
    } else {
        m_box->Show(FileErrorBoxText(e), BoxIcon::Warning, kBoxTitle);
    }
}

void ProcessingLog::WriteLog(QString &text)
{
    Yield();
    if (text.trimmed().isEmpty())
        return;
    // Only CR LF pairs are removed, and the caller's text changes too; a lone CR or LF stays.
    text.remove(QStringLiteral("\r\n"));

    const bool rule = text == kRuleLine;
    const QString line = rule ? text : FormatLine(Now(), text);
    const QByteArray bytes = line.toUtf8();

    if (!rule) {
        if (m_tempLogFileName.isEmpty()) {
            m_tempLogFileName = CreateTempLogFile();
            if (m_tempLogFileName.isEmpty()) {
                m_box->Show(QStringLiteral("Error Creating Temporary File!!!"), BoxIcon::Warning,
                            kBoxTitle);
                return;
            }
        }
        m_tempLogOpen = true;
        const int err = AppendLine(m_tempLogFileName, bytes, 0600);
        m_tempLogOpen = false;
        // A failed temporary write shows its box and skips the log file for this line.
        if (err != 0) {
            ShowWriteError(err);
            return;
        }
        Yield();
    }

    if (UseLogFile) {
        const int err = AppendLine(LogFileName, bytes, 0666);
        if (err != 0) {
            ShowWriteError(err);
            return;
        }
        Yield();
    }
}

// The user's runtime directory goes with the session, so a file left by an engine that
// could not remove it (killed, or ended with its machine) does not stay behind as one in
// /tmp would; without one, a temporary directory set on purpose, then the user's cache
// directory, and only then the shared one.
QString ProcessingLog::TempLogDirectory()
{
    const auto usable = [](const QString &dir) {
        return !dir.isEmpty() && QDir::isAbsolutePath(dir) && QFileInfo(dir).isDir() &&
               QFileInfo(dir).isWritable();
    };
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (usable(runtime))
        return runtime;
    // A temporary directory chosen on purpose (a service manager's private one, a test's).
    const QString chosen = qEnvironmentVariable("TMPDIR");
    // QDir::tempPath reads TMPDIR on Unix, so the chosen directory is the one returned.
    if (!chosen.isEmpty())
        return QDir::tempPath();
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    // A relative cache path is ignored in favour of the home directory's .cache.
    if (cache.isEmpty() || QDir::isRelativePath(cache))
        cache = QDir::homePath() + QStringLiteral("/.cache");
    const QString own = cache + QStringLiteral("/parcelon");
    if (QDir().mkpath(own) && QFileInfo(own).isWritable())
        return own;
    return QDir::tempPath();
}

QString ProcessingLog::CreateTempLogFile()
{
    const QString dir = TempLogDirectory();
    if (dir.isEmpty())
        return QString();
    static const char kChars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    // Tries up to 100 names of the form TDX, six characters from 0-9 and A-Z, then .tmp. Only a
    // clash (EEXIST) moves on to a new name; any other error gives an empty name at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString name = QStringLiteral("TDX");
        for (int i = 0; i < 6; ++i)
            name += QLatin1Char(kChars[QRandomGenerator::global()->bounded(36)]);
        name += QStringLiteral(".tmp");
        const QString path = QDir(dir).filePath(name);
        const QByteArray native = QFile::encodeName(path);
        // O_EXCL: a unique file, never one that somebody placed there before us.
        const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST)
            return QString();
    }
    return QString();
}

void ProcessingLog::ClearTempLog()
{
    m_tempLogOpen = false;
    // The name is cleared whether or not the file existed, so the next dated line creates a new
    // file.
    if (!m_tempLogFileName.isEmpty() && QFileInfo::exists(m_tempLogFileName))
        QFile::remove(m_tempLogFileName);
    m_tempLogFileName.clear();
}

void ProcessingLog::Unload()
{
    if (!m_tempLogFileName.isEmpty() && QFileInfo::exists(m_tempLogFileName))
        QFile::remove(m_tempLogFileName);
    m_tempLogFileName.clear();
}
