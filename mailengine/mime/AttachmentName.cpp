#include "mailengine/mime/AttachmentName.h"

namespace mime
{

QString SafeAttachmentName(const QString &name)
{
    // Last path component under either separator convention.
    const qsizetype cut = qMax(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
    const QString last = name.mid(cut + 1);
    // Control characters, and the format characters (category Cf: bidi controls such as
    // U+202E, zero-width marks, tags) that make a name show as another one
    // ("invoice<RLO>fdp.TXT" reads as "invoiceTXT.pdf").
    QString s;
    s.reserve(last.size());
    for (qsizetype i = 0; i < last.size(); ++i) {
        char32_t c = last.at(i).unicode();
        qsizetype len = 1;
        if (QChar::isHighSurrogate(c) && i + 1 < last.size() && last.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(last.at(i), last.at(i + 1));
            len = 2;
        }
        const bool control = c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0);
        if (!control && QChar::category(c) != QChar::Other_Format)
            s += QStringView(last).sliced(i, len);
        i += len - 1;
    }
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
