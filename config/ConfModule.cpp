/*
 * Holds the configuration library's shared flags and profile path, and sends every message box
 * through ShowMessage. A hook installed with setMessageHook can answer a box instead of showing
 * it. InstallStoreMessageHandler points the store's messages at the same function, with the active
 * modal or active window as parent.
 */
#include "config/ConfModule.h"

#include "config/store/StoreMessages.h"

#include <QApplication>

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
    // The hook is a function-local static, so it exists on first use whatever order the globals
    // are built in.
    static MessageHook hook;
    return hook;
}
} // namespace

MessageHook setMessageHook(MessageHook hook)
{
    // The hook being replaced is returned so a test can put it back; installing an empty function
    // makes boxes show again.
    MessageHook previous = std::move(hookSlot());
    hookSlot() = std::move(hook);
    return previous;
}

QMessageBox::StandardButton ShowMessage(QWidget *parent, QMessageBox::Icon icon,
                                        const QString &text, QMessageBox::StandardButtons buttons)
{
    if (hookSlot())
        return hookSlot()(icon, text, buttons);
    // Texts keep their CR LF or lone CR line breaks (users' scripts compare them); a label
    // breaks lines at LF only.
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    QMessageBox box(icon, QStringLiteral("Parcelon"), shown, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    return QMessageBox::StandardButton(box.exec());
}

void InstallStoreMessageHandler()
{
    setStoreMessageHandler([](StoreMessageIcon icon, const QString &text) {
        QWidget *parent = QApplication::activeModalWidget();
        if (!parent)
            parent = QApplication::activeWindow();
        ShowMessage(parent,
                    icon == StoreMessageIcon::Error ? QMessageBox::Critical : QMessageBox::Warning,
                    text);
    });
}
} // namespace ConfModule
