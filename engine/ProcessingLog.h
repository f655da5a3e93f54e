#pragma once

#include <QDateTime>
#include <QString>

#include <functional>

class EngineMessageBox;

// The processing log: every line goes to a temporary file that the console follows and,
// with UseLogFile, to the permanent log file. Each line is opened, appended and closed
// within one call, so readers in other processes always see whole lines.
class ProcessingLog
{
public:
    explicit ProcessingLog(EngineMessageBox *box);

    // Removes the caller's CR LF pairs, then writes one line. Empty or blank text writes
    // nothing.
    void WriteLog(QString &text);
    void WriteLog(const QString &text)
    {
        QString copy = text;
        WriteLog(copy);
    }

    QString CreateTempLogFile();
    // Where the temporary log lives: the runtime directory, else the cache directory.
    static QString TempLogDirectory();
    void ClearTempLog();
    // The hidden form unloads: the temporary file goes away with it.
    void Unload();

    QString TempLogFileName() const { return m_tempLogFileName; }

    static QString RuleLine();
    // "dd-mm-yyyy hh:mm:ss » text"
    static QString FormatLine(const QDateTime &when, const QString &text);

    bool UseLogFile = false;
    QString LogFileName;
    bool ShowErrorMsgs = false;

    // Yields to the message loop; tests may replace it.
    std::function<void()> Yield;
    // Clock for the line stamps; tests may replace it.
    std::function<QDateTime()> Now;

private:
    // Appends line + CR LF; returns 0 or the errno of the failure.
    static int AppendLine(const QString &path, const QByteArray &line, int mode);
    void ShowWriteError(int err);

    EngineMessageBox *m_box;
    QString m_tempLogFileName;
    bool m_tempLogOpen = false;
};
