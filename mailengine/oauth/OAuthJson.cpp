/*
 * Checks what authorization servers send before any value is used. parseObject caps the body size
 * and requires a JSON object. seconds reads a bounded whole count from either a number or a digit
 * string. isTokenText admits only visible ASCII, and displayText strips invisible characters for
 * showing. The functions share no state and can be called in any order.
 */
#include "mailengine/oauth/OAuthJson.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

#include <cmath>

namespace OAuth
{

bool parseObject(const QByteArray &body, QJsonObject &out, QString &why)
{
    // The size is checked before parsing, so an oversized body never reaches the JSON parser.
    if (body.size() > MaxReplyBytes) {
        why = QStringLiteral("the server's reply is too long");
        return false;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        why = QStringLiteral("the server's reply is not a JSON object");
        return false;
    }
    out = doc.object();
    return true;
}

bool seconds(const QJsonObject &o, const char *key, qint64 max, qint64 &out)
{
    const QJsonValue v = o.value(QLatin1String(key));
    // -1 means "not usable": every check that fails leaves it negative. For example, 3600.5 fails
    // the floor test and -5 fails the range test.
    qint64 n = -1;
    if (v.isDouble()) {
        const double d = v.toDouble();
        if (d >= 0 && d <= double(max) && std::floor(d) == d)
            n = qint64(d);
    } else if (v.isString()) {
        const QString s = v.toString();
        bool ok = false;
        const qint64 parsed = s.toLongLong(&ok);
        // A leading digit rules out signs and blanks, and the 12-character cap bounds the string.
        // For example, "3600" is taken, while "+3600" and "-1" are refused.
        if (ok && !s.isEmpty() && s.size() <= 12 && s.at(0).isDigit() && parsed <= max)
            n = parsed;
    }
    if (n < 0)
        return false;
    out = n;
    return true;
}

bool isTokenText(const QString &s)
{
    if (s.isEmpty() || s.size() > 16 * 1024)
        return false;
    for (const QChar c : s) {
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f)
            return false;
    }
    return true;
}

QString displayText(const QString &s, int max)
{
    QString t;
    for (const QChar c : s) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            continue;
        t += c;
        // Only kept characters count towards max. For example, "a", a zero-width format character,
        // then "b" gives "ab".
        if (t.size() >= max)
            break;
    }
    return t;
}

} // namespace OAuth
