#include "console/SingleInstance.h"

#include "config/store/MdlRegistry.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QLocalSocket>

#include <unistd.h>

namespace
{
constexpr char kShow[] = "show\n";
constexpr char kShown[] = "ok\n";
} // namespace

SingleInstance::SingleInstance(QObject *parent) : QObject(parent)
{
    // No access options: with them Qt binds elsewhere and renames the socket over the
    // name, so a second console would take the name instead of finding the first.
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::OnConnection);
}

QString SingleInstance::ServerName()
{
    const QByteArray dir = MdlRegistry::configDir().toUtf8();
    const QString name =
        QStringLiteral("pcn3-%1-%2")
            .arg(::getuid())
            .arg(QString::fromLatin1(
                QCryptographicHash::hash(dir, QCryptographicHash::Sha1).toHex().left(12)));
    // The user's runtime directory when the session has one; else the temporary directory.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return runtime + QLatin1Char('/') + name;
    return name;
}

bool SingleInstance::Claim()
{
    const QString name = ServerName();
    // Listening is the test: two consoles starting together cannot both bind the name.
    if (m_server.listen(name))
        return true;
    if (m_server.serverError() == QAbstractSocket::AddressInUseError) {
        if (AskRunningConsole())
            return false;
        // Left behind by a console that did not end cleanly.
        QLocalServer::removeServer(name);
        if (m_server.listen(name))
            return true;
    }
    qWarning("pcn3: cannot listen on %s: %s", qPrintable(name), qPrintable(m_server.errorString()));
    return true;
}

bool SingleInstance::AskRunningConsole()
{
    QLocalSocket socket;
    socket.connectToServer(ServerName());
    if (!socket.waitForConnected(2000))
        return false;
    socket.write(kShow);
    socket.waitForBytesWritten(2000);
    // A console busy with a dialog may answer late; it runs all the same.
    socket.waitForReadyRead(5000);
    return true;
}

void SingleInstance::OnConnection()
{
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine())
                return;
            if (socket->readLine() == kShow) {
                emit ShowRequested();
                socket->write(kShown);
            }
            socket->disconnectFromServer();
        });
    }
}
