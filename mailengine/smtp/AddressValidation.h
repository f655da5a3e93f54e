#pragma once

// Syntax checks for mail addresses and host names, and the host look-ups that the SMTP
// client offers its callers. None of them reports a failure: a bad value gives false or
// the empty text.

#include <QString>

// Four decimal numbers separated by "."; the first at most 239, the others at most 255.
bool IsValidDottedAddress(const QString &text);

// Trimmed: a valid dotted address, or at least two labels whose last one is a top-level
// domain label: 2 to 63 letters, or an "xn--" label.
bool IsValidHostName(const QString &text);

// Exactly one "@", followed by a valid host name. The local part is not examined.
bool IsValidEmailAddress(QString &AddressString);

// One ICMP echo to Address (a dotted address, or a name that is resolved first; the name
// is written back trimmed). On a reply, Address holds the dotted address that answered,
// RoundTripTime the milliseconds, DataSize the echoed count + " bytes", and DataMatch
// whether the echoed data equals what was sent (compared without regard to case).
// True when the reply is a successful echo from the target itself.
bool Ping(QString &Address, QString &RoundTripTime, QString &DataSize, bool &DataMatch);
bool Ping(QString &Address);

// Dotted IPv4 address of sHostName (the local computer when empty), or "". sHostName is
// written back trimmed (and filled with the local name when it was empty).
QString GetIPAddress(QString &sHostName);

// Name of the local computer, or "".
QString GetIPHost();
