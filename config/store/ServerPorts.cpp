#include "config/store/ServerPorts.h"

#include "config/store/Mdl_FicheiroConf.h"

namespace ServerPorts
{
quint16 DefaultPort(Service service, qint16 security)
{
    if (service == Service::Pop3)
        return security == Mdl_FicheiroConf::SecurityTls ? 995 : 110;
    switch (security) {
    case Mdl_FicheiroConf::SecurityStartTls:
        return 587;
    case Mdl_FicheiroConf::SecurityTls:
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

quint16 EffectivePort(Service service, qint16 storedPort, qint16 security)
{
    const quint16 port = quint16(storedPort);
    if (port != 0)
        return port;
    if (security == Mdl_FicheiroConf::SecurityTls)
        return service == Service::Pop3 ? 995 : 465;
    return service == Service::Pop3 ? 110 : 25;
}
} // namespace ServerPorts
