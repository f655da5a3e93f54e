#include "config/store/ServerPorts.h"

namespace ServerPorts
{
quint16 DefaultPort(Service service, TlsMode mode)
{
    if (service == Service::Pop3)
        return mode == TlsMode::Implicit ? 995 : 110;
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
    if (service == Service::Pop3)
        return port == 110 || port == 995;
    return port == 25 || port == 587 || port == 465;
}

quint16 EffectivePort(Service service, qint16 storedPort, TlsMode mode)
{
    const quint16 port = quint16(storedPort);
    if (port != 0)
        return port;
    if (mode == TlsMode::Implicit)
        return service == Service::Pop3 ? 995 : 465;
    return service == Service::Pop3 ? 110 : 25;
}
} // namespace ServerPorts
