/*
 * Maps each mail service and TLS mode to its usual port, recognises those ports, and turns a
 * stored port of 0 into the protocol's own port.
 */
#include "config/store/ServerPorts.h"

namespace ServerPorts
{
quint16 DefaultPort(Service service, TlsMode mode)
{
    const bool implicit = mode == TlsMode::Implicit;
    switch (service) {
    case Service::Pop3:
        return implicit ? 995 : 110;
    case Service::Imap:
        return implicit ? 993 : 143;
    case Service::Smtp:
        break;
    }
    // Only SMTP has a distinct STARTTLS port; any mode other than StartTls or Implicit gives 25.
    switch (mode) {
    case TlsMode::StartTls:
        return 587;
    case TlsMode::Implicit:
        return 465;
    default:
        return 25;
    }
}

bool IsDefaultPort(Service service, quint16 port)
{
    switch (service) {
    case Service::Pop3:
        return port == 110 || port == 995;
    case Service::Imap:
        return port == 143 || port == 993;
    case Service::Smtp:
        break;
    }
    return port == 25 || port == 587 || port == 465;
}

quint16 EffectivePort(Service service, qint16 storedPort, TlsMode mode)
{
    // The cast keeps the bit pattern, so a stored -1 becomes 65535 and is used as is.
    const quint16 port = quint16(storedPort);
    if (port != 0)
        return port;
    // STARTTLS starts in plain text on the protocol's own port.
    return DefaultPort(service, mode == TlsMode::Implicit ? TlsMode::Implicit : TlsMode::Plain);
}
} // namespace ServerPorts
