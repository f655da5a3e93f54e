#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// Reading the small JSON objects authorization servers answer with. Every reply is
// untrusted: bounded before parsing, and every value checked before use.
namespace OAuth
{

// The largest reply body read from an authorization server. Real token replies are a few
// kilobytes (a JWT access token and a refresh token).
inline constexpr qsizetype MaxReplyBytes = 64 * 1024;

// A JSON object no larger than MaxReplyBytes; false with the reason.
[[nodiscard]] bool parseObject(const QByteArray &body, QJsonObject &out, QString &why);

// A whole number of seconds given as a JSON number or a string of digits (some servers send
// "3600"); false when absent, fractional, negative or above max.
[[nodiscard]] bool seconds(const QJsonObject &o, const char *key, qint64 max, qint64 &out);

// A token that may go into a SASL message or a header: visible ASCII only, no blank, no
// control character, at most 16 KiB.
bool isTokenText(const QString &s);

// Server text fit to show on a terminal or in a log line: control characters removed,
// cut to max characters.
QString displayText(const QString &s, int max = 200);

} // namespace OAuth
