/*
 * Builds the message box on the stack and names it so it can be found by object name. exec blocks
 * until the user closes it.
 */
#include "console/ConsoleMessages.h"

void ShowConsoleMessage(QWidget *parent, QMessageBox::Icon icon, const QString &text,
                        const QString &details)
{
    QMessageBox box(icon, QStringLiteral("Parcelon"), text, QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("ConsoleMessage"));
    if (!details.isEmpty())
        box.setInformativeText(details);
    box.exec();
}
