#pragma once

#include "mailengine/tls/TlsMode.h"

#include <QtGlobal>

// The one place that turns a stored port and a server's TLS mode into the port used,
// shared by the engine, the dialogs and the connection test.
namespace ServerPorts
{
enum class Service { Pop3, Smtp, Imap };

// The usual port of a mode: POP3 110 / 110 / 995, IMAP 143 / 143 / 993, SMTP 25 / 587 / 465 for plain,
// STARTTLS and TLS from the start. The dialogs propose it.
quint16 DefaultPort(Service service, TlsMode mode);

// True when port is the usual port of any mode of the service (110, 995; 143, 993; 25, 587, 465).
bool IsDefaultPort(Service service, quint16 port);

// The port a connection uses. Ports are stored as 16-bit patterns (32768 and above read
// back negative), so the stored value is taken unsigned. 0 means the protocol's own
// port: 995 / 993 / 465 with TLS from the start, else 110 / 143 / 25 (STARTTLS starts in plain text
// on the protocol's port).
quint16 EffectivePort(Service service, qint16 storedPort, TlsMode mode);
} // namespace ServerPorts
