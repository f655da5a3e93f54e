#pragma once

// The host look-ups that the SMTP client offers its callers. None of them reports a
// failure: a bad value gives false or the empty text.

#include <QString>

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
