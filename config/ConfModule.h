#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

// State of the configuration library as a whole: it lives as long as the library is
// loaded and is shared by TdrConf, the configuration dialog and the profile editor.
namespace ConfModule
{
// Full path of the profile file every profile operation of the dialogs works on.
extern QString ProfilesFilePath;
// TdrConf::ConfDlgActive.
extern bool DialogActive;
// TdrConf::ConfAsChanged.
extern bool ConfigChanged;
// Set by the profile editor: true when it was closed with Cancel, false when it loads.
extern bool EditorCancelled;

// Every message box of the configuration dialogs goes through here (title "Parcelon").
// Returns the button the user pressed. Tests answer the boxes through the hook: while one
// is installed no box is shown and its answer is taken.
using MessageHook = std::function<QMessageBox::StandardButton(
    QMessageBox::Icon icon, const QString &text, QMessageBox::StandardButtons buttons)>;
MessageHook setMessageHook(MessageHook hook);

QMessageBox::StandardButton ShowMessage(QWidget *parent, QMessageBox::Icon icon,
                                        const QString &text,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok);

// Routes the messages of the settings store and the profile file ("Error writing
// Registry!", "Error reading configuration file: ...") to ShowMessage, so they appear as
// boxes titled "Parcelon" instead of on standard error. Installed by TdrConf and the
// configuration dialog; installing it again changes nothing.
void InstallStoreMessageHandler();
} // namespace ConfModule
