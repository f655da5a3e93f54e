#pragma once

// Syntax checks for mail addresses and host names. None of them reports a failure: a bad
// value gives false.

#include <QString>

// Four decimal numbers separated by "."; the first at most 239, the others at most 255.
bool IsValidDottedAddress(const QString &text);

// The same check; on success *address (when given) holds the address in host order.
bool ParseDottedAddress(const QString &text, quint32 *address);

// Trimmed: a valid dotted address, or at least two labels whose last one is a top-level
// domain label: 2 to 63 letters, or an "xn--" label.
bool IsValidHostName(const QString &text);

// Exactly one "@", followed by a valid host name. The local part is not examined.
bool IsValidEmailAddress(QString &AddressString);
