/*
 * Shows an engine message in a modal box with a single OK button, blocking until closed.
 */
#include "engine/WidgetMessageBox.h"

#include <QMessageBox>

void WidgetMessageBox::Show(const QString &text, BoxIcon icon, const QString &title)
{
    QMessageBox box;
    box.setWindowTitle(title);
    box.setText(text);
    // Any icon but Error or Warning shows none.
    box.setIcon(icon == BoxIcon::Error     ? QMessageBox::Critical
                : icon == BoxIcon::Warning ? QMessageBox::Warning
                                           : QMessageBox::NoIcon);
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}
