/*
 * Maps each picture kind and index to a resource name and loads it at every drawn size.
 */
#include "console/ConsolePictures.h"

namespace
{
// Collects the four sizes of one picture into one icon. For example, "tray-2" gives
// :/pictures/tray-2-16.png up to :/pictures/tray-2-48.png, each added at its own size.
QIcon Load(const QString &name)
{
    QIcon icon;
    for (int size : {16, 22, 32, 48})
        icon.addFile(QStringLiteral(":/pictures/%1-%2.png").arg(name).arg(size), QSize(size, size));
    return icon;
}
} // namespace

namespace ConsolePictures
{
QIcon StateColour(int index)
{
    return Load(QStringLiteral("state-%1").arg(index));
}

QIcon AnimationFrame(int frame)
{
    return Load(QStringLiteral("anim-%1").arg(frame));
}

QIcon TrayFrame(int frame)
{
    return Load(QStringLiteral("tray-%1").arg(frame));
}

QIcon WindowIcon()
{
    return Load(QStringLiteral("pcn3"));
}
} // namespace ConsolePictures
