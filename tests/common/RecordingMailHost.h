#pragma once
// The engine as an adapter's helper sees it (MailHost), keeping the lines it was given to
// log: for tests of the parts that run beside the pass (the IMAP watcher).

#include "engine/MailTransport.h"

#include <QStringList>

class RecordingMailHost : public MailHost
{
public:
    void WriteLogLine(LogLevel, const QString &text) override { lines << text; }
    void ShowBox(const QString &, BoxIcon, const QString &) override {}
    bool ModeDebug() const override { return false; }
    bool CheckStop() override { return false; }
    void Yield() override {}
    QString ActiveProfileName() const override { return QString(); }
    void WriteSessionStartLine() override {}
    const MailHostSettings &Settings() const override { return m_settings; }
    bool StopRequested() const override { return false; }
    void SendAccepted() override {}
    void SetStopHandler(std::function<void()>) override {}

    QStringList lines;

private:
    MailHostSettings m_settings;
};
