/*
 * Writes a box as one flushed line on standard error: the title, the icon's kind in brackets, then
 * the text.
 */
#include "engine/EngineMessageBox.h"

#include <cstdio>

void StderrMessageBox::Show(const QString &text, BoxIcon icon, const QString &title)
{
    const char *kind = icon == BoxIcon::Error     ? "error"
                       : icon == BoxIcon::Warning ? "warning"
                                                  : "note";
    QString flat = text;
    // Box texts separate their parts with \r, and a space keeps the message on one line.
    flat.replace(QLatin1Char('\r'), QLatin1Char(' '));
    const QByteArray line = (title + QStringLiteral(" (") + QLatin1String(kind) +
                             QStringLiteral("): ") + flat + QLatin1Char('\n'))
                                .toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}
