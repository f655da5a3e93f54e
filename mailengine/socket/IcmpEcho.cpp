/*
 * Sends one ICMP echo request to an IPv4 address and waits up to a timeout for the matching echo
 * reply or an ICMP error report about it, returning the outcome as an IcmpEchoReply. SendIcmpEcho
 * tries an unprivileged ICMP datagram socket first and falls back to a raw one. The two differ in
 * parsing: raw reads carry the IP header and need the identifier checked here, while datagram
 * error reports come through the socket's error queue. statusOf turns ICMP type and code into an
 * IcmpStatus on both paths, and reportNoSocket logs once when no socket can be opened.
 */
#include "mailengine/socket/IcmpEcho.h"

#include <QElapsedTimer>
#include <QRandomGenerator>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

namespace
{

constexpr int kIcmpHeader = 8;

// Internet checksum: sums big-endian 16-bit words, treats an odd last byte as a high byte with
// zero low byte, folds carries and complements. Example: bytes 08 00 00 00 sum to 0x0800, giving
// 0xf7ff.
quint16 checksum(const unsigned char *p, size_t len)
{
    quint32 sum = 0;
    for (; len > 1; p += 2, len -= 2)
        sum += quint32(p[0]) << 8 | p[1];
    if (len)
        sum += quint32(p[0]) << 8;
    // Folds carries back in, e.g. 0x1fffe becomes 0xfffe + 1 = 0xffff.
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return quint16(~sum);
}

// The status an ICMP report stands for.
quint32 statusOf(int type, int code)
{
    switch (type) {
    case ICMP_ECHOREPLY:
        return IcmpStatus::Success;
    case ICMP_DEST_UNREACH:
        // Unreachable codes not listed here, such as host unreachable or administratively
        // prohibited, all count as host unreachable.
        switch (code) {
        case ICMP_NET_UNREACH:
        case ICMP_NET_UNKNOWN:
        case ICMP_NET_ANO:
        case ICMP_NET_UNR_TOS:
            return IcmpStatus::DestNetUnreachable;
        case ICMP_PROT_UNREACH:
            return IcmpStatus::DestProtocolUnreachable;
        case ICMP_PORT_UNREACH:
            return IcmpStatus::DestPortUnreachable;
        default:
            return IcmpStatus::DestHostUnreachable;
        }
    case ICMP_SOURCE_QUENCH:
        return IcmpStatus::SourceQuench;
    case ICMP_TIME_EXCEEDED:
        return code == ICMP_EXC_FRAGTIME ? IcmpStatus::TtlExpiredReassembly
                                         : IcmpStatus::TtlExpiredTransit;
    case ICMP_PARAMETERPROB:
        return IcmpStatus::ParameterProblem;
    default:
        return IcmpStatus::GeneralFailure;
    }
}

// The report types the raw path accepts as answers about its own request; other types are ignored
// and polling goes on.
bool isErrorReport(int type)
{
    return type == ICMP_DEST_UNREACH || type == ICMP_SOURCE_QUENCH || type == ICMP_TIME_EXCEEDED ||
           type == ICMP_PARAMETERPROB;
}

void reportNoSocket(int err)
{
    // Said once per process: every later ping fails the same way.
    static bool said = false;
    if (said)
        return;
    said = true;
    syslog(LOG_WARNING,
           "ICMP echo not available (%s): neither an ICMP datagram socket "
           "(net.ipv4.ping_group_range) nor a raw socket is permitted",
           std::strerror(err));
}

// Closes the descriptor on every return of SendIcmpEcho; raw records which kind was opened,
// because replies are parsed differently.
struct Socket {
    int fd = -1;
    bool raw = false;
    ~Socket()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Error reports for datagram ICMP sockets come through the socket's error queue.
bool readErrorQueue(int fd, IcmpEchoReply &reply)
{
    unsigned char data[512];
    char control[512];
    sockaddr_in from{};
    iovec iov{data, sizeof data};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    // MSG_DONTWAIT keeps this from blocking; false means nothing ICMP-originated was queued, and
    // the caller goes back to polling.
    if (::recvmsg(fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT) < 0)
        return false;
    for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_IP || c->cmsg_type != IP_RECVERR)
            continue;
        const auto *ee = reinterpret_cast<const sock_extended_err *>(CMSG_DATA(c));
        if (ee->ee_origin != SO_EE_ORIGIN_ICMP)
            continue;
        // The offender is the host that sent the report, such as a router on the way, not
        // necessarily the destination.
        const auto *offender = reinterpret_cast<const sockaddr_in *>(SO_EE_OFFENDER(ee));
        reply.Replies = 1;
        reply.Status = statusOf(ee->ee_type, ee->ee_code);
        reply.Address = ntohl(offender->sin_addr.s_addr);
        reply.Data.clear();
        return true;
    }
    return false;
}

} // namespace

// Each byte is in 1..255, so the payload never holds a zero byte.
QByteArray RandomEchoData(int count)
{
    QByteArray data(count, '\0');
    for (int i = 0; i < count; ++i)
        data[i] = char(QRandomGenerator::global()->bounded(1, 256));
    return data;
}

QString FormatIPv4(quint32 a)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(a >> 24)
        .arg((a >> 16) & 0xff)
        .arg((a >> 8) & 0xff)
        .arg(a & 0xff);
}

IcmpEchoReply SendIcmpEcho(quint32 destination, const QByteArray &data, int timeoutMs)
{
    IcmpEchoReply reply;
    Socket s;
    // A datagram ICMP socket needs the caller's group in net.ipv4.ping_group_range; a raw socket
    // needs raw-socket privilege.
    s.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (s.fd < 0) {
        s.fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        s.raw = true;
    }
    if (s.fd < 0) {
        const int err = errno;
        reportNoSocket(err);
        reply.Status = IcmpStatus::GeneralFailure;
        reply.Failure = QString::fromLocal8Bit(std::strerror(err));
        return reply;
    }
    // IP_RECVERR queues ICMP errors about this socket's datagrams on its error queue, which poll
    // reports as POLLERR.
    if (!s.raw) {
        const int on = 1;
        ::setsockopt(s.fd, SOL_IP, IP_RECVERR, &on, sizeof on);
    }

    // A datagram socket gets its identifier from the kernel (which also filters replies by
    // it); on a raw socket we pick one and filter ourselves.
    const quint16 ident = quint16(QRandomGenerator::global()->bounded(1, 0xffff));
    // bounded(1, 0xffff) yields 1..65534, so neither value is ever zero.
    const quint16 seq = quint16(QRandomGenerator::global()->bounded(1, 0xffff));
    // Header layout: type at 0, code at 1 left zero, checksum at 2..3 kept zero while summing,
    // identifier at 4..5 and sequence at 6..7, big-endian.
    QByteArray packet(kIcmpHeader, '\0');
    packet[0] = char(ICMP_ECHO);
    packet[4] = char(ident >> 8);
    packet[5] = char(ident & 0xff);
    packet[6] = char(seq >> 8);
    packet[7] = char(seq & 0xff);
    packet.append(data);
    const quint16 sum =
        checksum(reinterpret_cast<const unsigned char *>(packet.constData()), packet.size());
    packet[2] = char(sum >> 8);
    packet[3] = char(sum & 0xff);

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(destination);
    // Started before sendto, so the round-trip time includes the send call.
    QElapsedTimer clock;
    clock.start();
    if (::sendto(s.fd, packet.constData(), size_t(packet.size()), 0,
                 reinterpret_cast<sockaddr *>(&to), sizeof to) < 0) {
        const int err = errno;
        reply.Failure = QString::fromLocal8Bit(std::strerror(err));
        // Local routing failures from sendto map onto the same statuses an ICMP report would give.
        reply.Status = (err == ENETUNREACH)    ? IcmpStatus::DestNetUnreachable
                       : (err == EHOSTUNREACH) ? IcmpStatus::DestHostUnreachable
                                               : IcmpStatus::GeneralFailure;
        return reply;
    }

    unsigned char buf[1500];
    for (;;) {
        // Remaining time is recomputed each round, so interrupts and unmatched packets never
        // stretch the total wait past timeoutMs.
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0)
            break;
        pollfd pfd{s.fd, POLLIN, 0};
        const int pr = ::poll(&pfd, 1, int(left));
        if (pr < 0 && errno == EINTR)
            continue;
        if (pr <= 0)
            break;
        // An error pending on the socket; if it is not an ICMP report, the loop simply keeps
        // waiting.
        if (pfd.revents & POLLERR) {
            if (readErrorQueue(s.fd, reply)) {
                reply.RoundTripTime = quint32(clock.elapsed());
                return reply;
            }
            continue;
        }
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n = ::recvfrom(s.fd, buf, sizeof buf, MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr *>(&from), &fromLen);
        if (n < 0)
            continue;
        const unsigned char *icmp = buf;
        ssize_t len = n;
        if (s.raw) {
            if (len < 20)
                continue;
            // Raw reads start with the IPv4 header, whose length is the low nibble times 4: 0x45
            // gives 20 bytes.
            const int ihl = (buf[0] & 0x0f) * 4;
            if (len < ihl + kIcmpHeader)
                continue;
            icmp += ihl;
            len -= ihl;
        } else if (len < kIcmpHeader) {
            continue;
        }
        const int type = icmp[0];
        const int code = icmp[1];
        const quint16 rIdent = quint16(icmp[4] << 8 | icmp[5]);
        const quint16 rSeq = quint16(icmp[6] << 8 | icmp[7]);
        if (type == ICMP_ECHOREPLY) {
            // On a datagram socket the kernel replaced the identifier, so only the sequence is
            // compared; raw sockets see every echo reply on the host and also need identifier and
            // sender checked.
            if (rSeq != seq || (s.raw && rIdent != ident))
                continue;
            if (s.raw && ntohl(from.sin_addr.s_addr) != destination)
                continue;
            reply.Replies = 1;
            reply.Status = IcmpStatus::Success;
            reply.Address = ntohl(from.sin_addr.s_addr);
            reply.RoundTripTime = quint32(clock.elapsed());
            reply.Data = QByteArray(reinterpret_cast<const char *>(icmp + kIcmpHeader),
                                    int(len - kIcmpHeader));
            return reply;
        }
        if (s.raw && isErrorReport(type)) {
            // The report quotes our request's IP header and first 8 ICMP bytes.
            const unsigned char *inner = icmp + kIcmpHeader;
            const ssize_t innerLen = len - kIcmpHeader;
            if (innerLen < 20)
                continue;
            const int innerIhl = (inner[0] & 0x0f) * 4;
            if (innerLen < innerIhl + kIcmpHeader || inner[9] != IPPROTO_ICMP)
                continue;
            quint32 innerDst;
            std::memcpy(&innerDst, inner + 16, 4);
            const unsigned char *q = inner + innerIhl;
            if (ntohl(innerDst) != destination || q[0] != ICMP_ECHO ||
                quint16(q[4] << 8 | q[5]) != ident || quint16(q[6] << 8 | q[7]) != seq)
                continue;
            reply.Replies = 1;
            reply.Status = statusOf(type, code);
            // Address is the reporting host, not the destination.
            reply.Address = ntohl(from.sin_addr.s_addr);
            reply.RoundTripTime = quint32(clock.elapsed());
            return reply;
        }
    }
    // No matching reply or report arrived in time; Replies stays at its initial value.
    reply.Status = IcmpStatus::RequestTimedOut;
    return reply;
}
