#include "config/ConfModule.h"

namespace ConfModule
{
QString ProfilesFilePath;
bool DialogActive = false;
bool ConfigChanged = false;
bool EditorCancelled = false;

namespace
{
MessageHook &hookSlot()
{
    static MessageHook hook;
    return hook;
}
} // namespace

MessageHook setMessageHook(MessageHook hook)
{
    MessageHook previous = std::move(hookSlot());
    hookSlot() = std::move(hook);
    return previous;
}

QMessageBox::StandardButton ShowMessage(QWidget *parent, QMessageBox::Icon icon,
                                        const QString &text, QMessageBox::StandardButtons buttons)
{
    if (hookSlot())
        return hookSlot()(icon, text, buttons);
    QMessageBox box(icon, QStringLiteral("Parcelon"), text, buttons, parent);
    return QMessageBox::StandardButton(box.exec());
}
} // namespace ConfModule
