/*
 * HtmlToPlainText walks the HTML once, left to right, copying text runs and dropping tags, while
 * breaksLine and hidesContent judge each tag by its name and reference decodes "&" sequences. Two
 * pieces of state carry across the walk: pendingBlank, which turns any run of white space into one
 * blank before the next text, and hiddenUntil, the name whose closing tag ends a dropped head,
 * script or style. Line breaks are written as CR LF, at most one empty line in a row.
 */
#include "mailengine/mime/HtmlText.h"

#include <QHash>

namespace mime
{

namespace
{

// Elements that end a line of text where they open or close.
bool breaksLine(QStringView name)
{
    // Compared without regard to case, so "<BR>" and "</Div>" break lines too.
    static const QStringList names = {
        QStringLiteral("br"),  QStringLiteral("p"),  QStringLiteral("div"),
        QStringLiteral("tr"),  QStringLiteral("li"), QStringLiteral("h1"),
        QStringLiteral("h2"),  QStringLiteral("h3"), QStringLiteral("h4"),
        QStringLiteral("h5"),  QStringLiteral("h6"), QStringLiteral("table"),
        QStringLiteral("ul"),  QStringLiteral("ol"), QStringLiteral("blockquote"),
        QStringLiteral("pre"), QStringLiteral("hr"), QStringLiteral("title"),
        QStringLiteral("dt"),  QStringLiteral("dd"), QStringLiteral("address")};
    for (const QString &n : names)
        if (name.compare(n, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Elements whose content is no text for the reader.
bool hidesContent(QStringView name)
{
    return name.compare(u"head", Qt::CaseInsensitive) == 0 ||
           name.compare(u"script", Qt::CaseInsensitive) == 0 ||
           name.compare(u"style", Qt::CaseInsensitive) == 0;
}

// A character reference at html[pos] ("&amp;", "&#233;", "&#xE9;"): the text it stands
// for and its length, or a null string when it is none (the "&" then stands as it is).
QString reference(QStringView html, qsizetype pos, qsizetype &length)
{
    static const QHash<QString, QString> named = {
        {QStringLiteral("amp"), QStringLiteral("&")},
        {QStringLiteral("lt"), QStringLiteral("<")},
        {QStringLiteral("gt"), QStringLiteral(">")},
        {QStringLiteral("quot"), QStringLiteral("\"")},
        {QStringLiteral("apos"), QStringLiteral("'")},
        {QStringLiteral("nbsp"), QStringLiteral(" ")},
        {QStringLiteral("copy"), QStringLiteral("\u00A9")},
        {QStringLiteral("reg"), QStringLiteral("\u00AE")},
        {QStringLiteral("euro"), QStringLiteral("\u20AC")},
        {QStringLiteral("hellip"), QStringLiteral("\u2026")},
        {QStringLiteral("mdash"), QStringLiteral("\u2014")},
        {QStringLiteral("ndash"), QStringLiteral("\u2013")}};
    // The ";" must come within 12 characters of the "&": "&amp;" gives semi 4, body "amp" and
    // length 5, while "&;" or no ";" at all is no reference.
    const qsizetype semi = html.sliced(pos, qMin<qsizetype>(12, html.size() - pos)).indexOf(u';');
    if (semi < 2)
        return QString();
    const QStringView body = html.sliced(pos + 1, semi - 1);
    length = semi + 1;
    if (body.startsWith(u'#')) {
        bool ok = false;
        const uint code = body.size() > 1 && (body[1] == u'x' || body[1] == u'X')
                              ? body.sliced(2).toUInt(&ok, 16)
                              : body.sliced(1).toUInt(&ok, 10);
        // Zero, values beyond U+10FFFF and surrogate code points give no character, so "&#0;"
        // stays as written.
        if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000))
            return QString();
        const char32_t c = code;
        return QString::fromUcs4(&c, 1);
    }
    // Names match in any case ("&AMP;"); an unknown name gets QHash's default, a null string, so
    // the "&" stays as written.
    return named.value(body.toString().toLower());
}

} // namespace

QString HtmlToPlainText(QStringView html)
{
    QString out;
    out.reserve(html.size() / 2);
    bool pendingBlank = false;
    // Clears pendingBlank so blanks before a break do not become a blank at the start of the next
    // line.
    auto newLine = [&out, &pendingBlank] {
        pendingBlank = false;
        // At most one empty line in a row.
        if (out.isEmpty() || out.endsWith(QLatin1String("\r\n\r\n")))
            return;
        out += QLatin1String("\r\n");
    };
    auto text = [&out, &pendingBlank](QStringView s) {
        // No blank at the very start or right after a line break.
        if (pendingBlank && !out.isEmpty() && !out.endsWith(u'\n'))
            out += u' ';
        pendingBlank = false;
        out += s;
    };
    QString hiddenUntil; // the closing tag that ends dropped content
    const qsizetype n = html.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = html[i];
        if (c == u'<') {
            if (html.sliced(i).startsWith(u"<!--")) {
                const qsizetype end = html.indexOf(u"-->", i + 4);
                i = end < 0 ? n : end + 3;
                continue;
            }
            const qsizetype close = html.indexOf(u'>', i + 1);
            if (close < 0)
                break; // an unfinished tag at the end shows nothing
            QStringView tag = html.sliced(i + 1, close - i - 1);
            i = close + 1;
            const bool closing = tag.startsWith(u'/');
            if (closing)
                tag = tag.sliced(1);
            qsizetype len = 0;
            // The name is the run of letters and digits after the optional "/": "<br/>" gives
            // "br", "<p class=x>" gives "p".
            while (len < tag.size() && (tag[len].isLetterOrNumber()))
                ++len;
            const QStringView name = tag.first(len);
            // Inside dropped content only the matching closing tag counts; every other tag, block
            // ends included, is skipped.
            if (!hiddenUntil.isEmpty()) {
                if (closing && name.compare(hiddenUntil, Qt::CaseInsensitive) == 0)
                    hiddenUntil.clear();
                continue;
            }
            // A self-closed "<script/>" has nothing to drop. Tracing "<p>a</p><p>b</p>": "a", CR
            // LF at "</p>", a second CR LF at "<p>", "b", a third at the last "</p>", cut off at
            // the end: "a\r\n\r\nb".
            if (!closing && hidesContent(name) && !tag.endsWith(u'/'))
                hiddenUntil = name.toString();
            else if (breaksLine(name))
                newLine();
            continue;
        }
        if (!hiddenUntil.isEmpty()) {
            ++i;
            continue;
        }
        if (c.isSpace()) {
            pendingBlank = true;
            ++i;
            continue;
        }
        if (c == u'&') {
            qsizetype len = 0;
            const QString r = reference(html, i, len);
            if (!r.isNull()) {
                text(r);
                i += len;
                continue;
            }
        }
        // An "&" that is no reference falls through to here and starts a run, so it is copied
        // together with the characters after it.
        qsizetype j = i + 1;
        while (j < n && html[j] != u'<' && html[j] != u'&' && !html[j].isSpace())
            ++j;
        text(html.sliced(i, j - i));
        i = j;
    }
    // Trailing line ends come off; leading empty lines never appear, since newLine writes nothing
    // while out is empty.
    while (out.endsWith(u'\n'))
        out.chop(out.endsWith(QLatin1String("\r\n")) ? 2 : 1);
    return out;
}

} // namespace mime
