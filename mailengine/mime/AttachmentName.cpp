#include "mailengine/mime/AttachmentName.h"

namespace mime
{

QString SafeAttachmentName(const QString &name)
{
    // Last path component under either separator convention.
    const qsizetype cut = qMax(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
    QString s = name.mid(cut + 1);
    s.removeIf([](QChar c) {
        return c.unicode() < 0x20 || c.unicode() == 0x7f ||
               (c.unicode() >= 0x80 && c.unicode() < 0xa0);
    });
    // Blanks count with the dots: " .profile" would otherwise become a hidden file.
    qsizetype lead = 0;
    while (lead < s.size() && (s.at(lead) == u'.' || s.at(lead).isSpace()))
        ++lead;
    s.remove(0, lead);
    s = s.trimmed();
    if (s.isEmpty())
        return QStringLiteral("NO_NAME");

    // Most file systems take 255 bytes; leave room for the "1-" prefixes of unique names.
    constexpr qsizetype kMaxBytes = 200;
    if (s.toUtf8().size() > kMaxBytes) {
        const qsizetype dot = s.lastIndexOf(u'.');
        QString ext = (dot > 0 && s.size() - dot <= 16) ? s.mid(dot) : QString();
        QString stem = s.left(s.size() - ext.size());
        while (!stem.isEmpty() && (stem + ext).toUtf8().size() > kMaxBytes) {
            stem.chop(1);
            if (!stem.isEmpty() && stem.back().isHighSurrogate())
                stem.chop(1);
        }
        s = stem + ext;
    }
    return s;
}

} // namespace mime
