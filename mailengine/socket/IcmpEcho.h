#pragma once

// One ICMP echo exchange ("ping"), shared by the host checks. Tries an unprivileged ICMP
// datagram socket first, then a raw ICMP socket (allowed for root / CAP_NET_RAW); when
// neither may be opened the exchange fails with IcmpStatus::GeneralFailure.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Status of an echo reply record. 0 is success; the others tell which ICMP report came
// back instead of the echo, or why nothing came back.
namespace IcmpStatus
{
constexpr quint32 Success = 0;
constexpr quint32 BufferTooSmall = 11001;
constexpr quint32 DestNetUnreachable = 11002;
constexpr quint32 DestHostUnreachable = 11003;
constexpr quint32 DestProtocolUnreachable = 11004;
constexpr quint32 DestPortUnreachable = 11005;
constexpr quint32 RequestTimedOut = 11010;
constexpr quint32 BadRequest = 11011;
constexpr quint32 TtlExpiredTransit = 11013;
constexpr quint32 TtlExpiredReassembly = 11014;
constexpr quint32 ParameterProblem = 11015;
constexpr quint32 SourceQuench = 11016;
constexpr quint32 GeneralFailure = 11050;
} // namespace IcmpStatus

struct IcmpEchoReply {
    int Replies = 0; // 1 when a reply record was filled, else 0
    quint32 Status = IcmpStatus::RequestTimedOut;
    quint32 Address = 0;       // answering host, host byte order (a.b.c.d = a<<24 | ...)
    quint32 RoundTripTime = 0; // milliseconds
    QByteArray Data;           // echoed data (empty for error reports)
    QString Failure;           // why no request could be sent (empty otherwise)
};

// Sends one echo request carrying `data` to `destination` (host byte order) and waits at
// most timeoutMs for the matching reply or error report.
IcmpEchoReply SendIcmpEcho(quint32 destination, const QByteArray &data, int timeoutMs);

// `count` random bytes with values 1..255 (no NUL, so the echoed data reads as text).
QByteArray RandomEchoData(int count = 32);

// Dotted text of a host-order IPv4 address.
QString FormatIPv4(quint32 address);
