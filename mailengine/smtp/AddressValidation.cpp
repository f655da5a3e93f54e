/*
 * Checks the form of dotted IPv4 addresses, host names and e-mail addresses, and resolves and
 * pings hosts. IsValidEmailAddress passes its host part to IsValidHostName, which accepts a dotted
 * address or a name whose last label looks like a top-level domain. GetIPAddress turns a name, or
 * the local host's name when none is given, into a dotted IPv4 address. Ping uses that address to
 * send one ICMP echo and reports what came back.
 */
#include "mailengine/smtp/AddressValidation.h"

#include "mailengine/socket/IcmpEcho.h"

#include <QStringList>

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <array>

namespace
{

// Four decimal numbers, each within its limit; fills the host-order address.
bool parseDotted(const QString &text, quint32 *address)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    quint32 a = 0;
    for (int i = 0; i < 4; ++i) {
        const QString &p = parts[i];
        if (p.isEmpty())
            return false;
        quint32 value = 0;
        for (QChar c : p) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
            value = value * 10 + quint32(c.unicode() - '0');
            // Checking after every digit refuses "256" and stops long digit runs before they
            // overflow.
            if (value > 255)
                return false;
        }
        if (i == 0 && value > 239) // multicast and reserved ranges are no mail hosts
            return false;
        a = a << 8 | value;
    }
    if (address)
        *address = a;
    return true;
}

bool isLetter(QChar c)
{
    return c >= QLatin1Char('A') && c <= QLatin1Char('Z');
}

// A top-level label as the root zone has them today: letters only, or an IDN "xn--" label.
bool isTopLevelLabel(const QString &label)
{
    if (label.size() < 2 || label.size() > 63)
        return false;
    if (label.startsWith(QLatin1String("XN--"))) {
        // "XN--" alone, or a label ending in "-", is refused.
        if (label.size() == 4 || label.endsWith(QLatin1Char('-')))
            return false;
        for (QChar c : label) {
            if (!isLetter(c) && !(c >= QLatin1Char('0') && c <= QLatin1Char('9')) &&
                c != QLatin1Char('-'))
                return false;
        }
        return true;
    }
    for (QChar c : label) {
        if (!isLetter(c))
            return false;
    }
    return true;
}

} // namespace

bool IsValidDottedAddress(const QString &text)
{
    return parseDotted(text, nullptr);
}

bool IsValidHostName(const QString &text)
{
    // Upper-casing first lets isLetter test only 'A' to 'Z' and lets "xn--" match "XN--".
    const QString host = text.trimmed().toUpper();
    if (IsValidDottedAddress(host))
        return true;
    const QStringList parts = host.split(QLatin1Char('.'));
    // A single label such as "localhost" is refused; labels before the last are not examined.
    return parts.size() >= 2 && isTopLevelLabel(parts.last());
}

bool IsValidEmailAddress(QString &AddressString)
{
    const QStringList parts = AddressString.split(QLatin1Char('@'));
    // Exactly one "@" is required, and only the part after it is checked.
    return parts.size() == 2 && IsValidHostName(parts[1]);
}

QString GetIPHost()
{
    std::array<char, 256> buf{};
    // Passing one byte less than the zeroed buffer keeps a final NUL even when the name fills it.
    if (::gethostname(buf.data(), buf.size() - 1) != 0)
        return QString();
    return QString::fromLocal8Bit(buf.data());
}

QString GetIPAddress(QString &sHostName)
{
    // The argument is written back: an empty name becomes the local host name, and any name is
    // trimmed.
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
    const auto *sa = reinterpret_cast<const sockaddr_in *>(res->ai_addr);
    // Only the first IPv4 result is used; sa points into res, so the text is built before
    // freeaddrinfo.
    const QString dotted = FormatIPv4(ntohl(sa->sin_addr.s_addr));
    ::freeaddrinfo(res);
    return dotted;
}

bool Ping(QString &Address, QString &RoundTripTime, QString &DataSize, bool &DataMatch)
{
    // Names go through GetIPAddress, which may rewrite Address; the dotted text is then parsed for
    // the numeric destination.
    QString target = IsValidDottedAddress(Address) ? Address : GetIPAddress(Address);
    quint32 destination = 0;
    if (target.isEmpty() || !parseDotted(target, &destination))
        return false;

    const QByteArray request = RandomEchoData(32);
    const IcmpEchoReply reply = SendIcmpEcho(destination, request, 255);
    if (reply.Replies == 0)
        return false;

    RoundTripTime = QString::number(reply.RoundTripTime);
    Address = FormatIPv4(reply.Address);
    DataSize = QString::number(reply.Data.size()) + QStringLiteral(" bytes");
    const int nul = reply.Data.indexOf('\0');
    // Reply data counts only up to its first NUL; an empty echo leaves DataMatch untouched.
    const QByteArray echoed = nul >= 0 ? reply.Data.left(nul) : reply.Data;
    if (!echoed.isEmpty())
        DataMatch = echoed.compare(request, Qt::CaseInsensitive) == 0;
    // True needs a success status and a reply from the very address pinged; the outputs are filled
    // either way.
    return reply.Status == IcmpStatus::Success && reply.Address == destination;
}

bool Ping(QString &Address)
{
    // Keeps only the yes-or-no answer, though Address is still rewritten to the replying address.
    QString rtt, size;
    bool match = false;
    return Ping(Address, rtt, size, match);
}
