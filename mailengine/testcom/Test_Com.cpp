/*
 * Pings a host by ICMP echo, either a fixed number of times or until a time runs out. PingHost
 * turns a dotted address or a resolved name into a network-order address, sends one 32-byte echo
 * and reduces the reply to a code that TestHost checks. PauseBetweenAttempts and Abandoned are the
 * overridable hooks between tries.
 */
#include "mailengine/testcom/Test_Com.h"

#include "mailengine/socket/IcmpEcho.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QThread>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>

namespace
{
constexpr int kEchoTimeoutMs = 200;
// PingHost returns this when no request could be made; TestHost stops on it without waiting out
// its time.
constexpr int kGeneralFailure = 11050;
} // namespace

void Test_Com::PauseBetweenAttempts()
{
    // Pending events are handled before the 10 ms sleep, so a run of attempts does not hold the
    // event loop up entirely.
    QCoreApplication::processEvents();
    QThread::msleep(10);
}

bool Test_Com::TestHost(QString &HostName, qint16 &TimeOutSec, qint16 &NRetrails)
{
    if (NRetrails <= 0 && TimeOutSec <= 0)
        return false;
    if (TimeOutSec <= 0) {
        // Counted mode: every try is preceded by a pause, and Abandoned is checked before each
        // one.
        for (int i = 0; i < NRetrails && !Abandoned(); ++i) {
            PauseBetweenAttempts();
            if (PingHost(HostName) == 0)
                return true;
        }
        return false;
    }
    // Elapsed time, so a test across midnight or a clock change lasts what it should.
    QElapsedTimer clock;
    clock.start();
    const qint64 limitMs = qint64(TimeOutSec) * 1000;
    // At least one ping goes out however small the limit is, since elapsed time is checked only
    // after a result; TimeOutSec 3 gives a limit of 3000 ms.
    for (;;) {
        const int result = PingHost(HostName);
        if (result == 0)
            return true;
        // No request could be made (no socket this process may use): waiting changes
        // nothing.
        if (result == kGeneralFailure || clock.elapsed() >= limitMs || Abandoned())
            return false;
        PauseBetweenAttempts();
    }
}

bool Test_Com::CanSendEcho()
{
    // Datagram is tried before raw; the socket is closed at once because only its creation
    // matters.
    for (const int type : {SOCK_DGRAM, SOCK_RAW}) {
        const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
    }
    return false;
}

int Test_Com::PingHost(const QString &host)
{
    quint32 address = ParseDottedAddress(host);
    if (address == 0) {
        const QString resolved = ResolveHostAddress(host);
        // An unresolved name leaves address 0, which cannot answer.
        address = resolved.isEmpty() ? 0 : ParseDottedAddress(resolved);
    }
    if (address == 0)
        return -int(IcmpStatus::DestHostUnreachable);
    // The parsed address is in network order; ntohl gives the host order passed to SendIcmpEcho.
    const IcmpEchoReply reply = SendIcmpEcho(ntohl(address), RandomEchoData(32), kEchoTimeoutMs);
    // The general-failure code needs all three: a failure text, no reply and the GeneralFailure
    // status.
    if (!reply.Failure.isEmpty() && reply.Replies == 0 &&
        reply.Status == IcmpStatus::GeneralFailure)
        return kGeneralFailure;
    if (reply.Replies > 0)
        return 0;
    // No reply with status 0 gives -1, so 0 stays reserved for a reply.
    return reply.Status == 0 ? -1 : -int(reply.Status);
}

quint32 Test_Com::ParseDottedAddress(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return 0;
    std::array<quint8, 4> bytes{};
    for (int i = 0; i < 4; ++i) {
        if (parts[i].isEmpty())
            return 0;
        quint32 value = 0;
        for (QChar c : parts[i]) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return 0;
            // Reducing after every digit keeps the value small for any number of digits: "300"
            // gives 44 and "256" gives 0.
            value = (value * 10 + quint32(c.unicode() - '0')) % 256;
        }
        bytes[i] = quint8(value);
    }
    quint32 netOrder;
    static_assert(sizeof netOrder == 4);
    // The numbers are copied in text order, so the first lands in the lowest address byte: network
    // byte order on any host.
    std::memcpy(&netOrder, bytes.data(), 4);
    return netOrder;
}

QString Test_Com::ResolveHostAddress(const QString &host)
{
    QString name = host.trimmed();
    // An empty or blank name stands for the local computer, as in GetIPHost.
    if (name.isEmpty()) {
        std::array<char, 256> buf{};
        if (::gethostname(buf.data(), buf.size() - 1) != 0)
            return QString();
        name = QString::fromLocal8Bit(buf.data());
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *res = nullptr;
    if (::getaddrinfo(name.toUtf8().constData(), nullptr, &hints, &res) != 0 || !res)
        return QString();
    // Only the first result is used.
    const auto *sa = reinterpret_cast<const sockaddr_in *>(res->ai_addr);
    const QString dotted = FormatIPv4(ntohl(sa->sin_addr.s_addr));
    ::freeaddrinfo(res);
    return dotted;
}
