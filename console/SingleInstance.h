#pragma once

#include <QLocalServer>
#include <QObject>

// One console per user and configuration directory. The first console listens on a local
// socket; a console started after it asks it to show its window and then ends.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    explicit SingleInstance(QObject *parent = nullptr);

    static QString ServerName();

    // True when this is the only console (it now listens); false when another console runs
    // and was asked to show itself.
    bool Claim();

signals:
    void ShowRequested();

private:
    static bool AskRunningConsole();
    void OnConnection();

    QLocalServer m_server;
};
