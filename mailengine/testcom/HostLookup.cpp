/*
 * Resolves host names to dotted IPv4 addresses with getaddrinfo and sends single ICMP echoes
 * through the echo helper. Ping resolves a name through GetIPAddress, which fills an empty name
 * from GetIPHost.
 */
#include "mailengine/testcom/HostLookup.h"

#include "mailengine/mime/AddressValidation.h"
#include "mailengine/socket/IcmpEcho.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <array>

QString GetIPHost()
{
    std::array<char, 256> buf{};
    // One byte is held back and the buffer starts zeroed, so the name stays terminated even when
    // gethostname truncates it.
    if (::gethostname(buf.data(), buf.size() - 1) != 0)
        return QString();
    return QString::fromLocal8Bit(buf.data());
}

QString GetIPAddress(QString &sHostName)
{
    if (sHostName.isEmpty())
        sHostName = GetIPHost();
    sHostName = sHostName.trimmed();
    if (sHostName.isEmpty())
        return QString();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *res = nullptr;
    if (::getaddrinfo(sHostName.toUtf8().constData(), nullptr, &hints, &res) != 0 || !res)
        return QString();
    // Only the first result is used; with AF_INET it is an IPv4 address, turned to host byte order
    // before formatting.
    const auto *sa = reinterpret_cast<const sockaddr_in *>(res->ai_addr);
    const QString dotted = FormatIPv4(ntohl(sa->sin_addr.s_addr));
    ::freeaddrinfo(res);
    return dotted;
}

bool Ping(QString &Address, QString &RoundTripTime, QString &DataSize, bool &DataMatch)
{
    // Only a text that is not already a dotted address goes through GetIPAddress, which also
    // writes it back trimmed.
    QString target = IsValidDottedAddress(Address) ? Address : GetIPAddress(Address);
    quint32 destination = 0;
    if (target.isEmpty() || !ParseDottedAddress(target, &destination))
        return false;

    const QByteArray request = RandomEchoData(32);
    const IcmpEchoReply reply = SendIcmpEcho(destination, request, 255);
    if (reply.Replies == 0)
        return false;

    RoundTripTime = QString::number(reply.RoundTripTime);
    Address = FormatIPv4(reply.Address);
    DataSize = QString::number(reply.Data.size()) + QStringLiteral(" bytes");
    // Only the bytes before the first NUL are compared; an empty echo leaves DataMatch as the
    // caller set it.
    const int nul = reply.Data.indexOf('\0');
    const QByteArray echoed = nul >= 0 ? reply.Data.left(nul) : reply.Data;
    if (!echoed.isEmpty())
        DataMatch = echoed.compare(request, Qt::CaseInsensitive) == 0;
    // The out values are filled even when this is false, for a reply with another status or from
    // another address.
    return reply.Status == IcmpStatus::Success && reply.Address == destination;
}

bool Ping(QString &Address)
{
    QString rtt, size;
    bool match = false;
    return Ping(Address, rtt, size, match);
}
