#pragma once

// Checks whether a host answers ICMP echo requests, retrying for a number of attempts or
// for a time. Used to bring a connection up before a mail session; keeps no state between
// calls and raises no events.

#include <QString>
#include <QtGlobal>

class Test_Com
{
public:
    Test_Com() = default;
    virtual ~Test_Com() = default;

    // TimeOutSec > 0: ping until a reply or until the time has passed (at least once);
    // else NRetrails attempts. Both <= 0: false at once, nothing sent.
    bool TestHost(QString &HostName, qint16 &TimeOutSec, qint16 &NRetrails);

    // One echo exchange: 0 when a reply came back (whatever its status), the negated
    // reply status (or -1) when none did, 11050 when no request could be made.
    virtual int PingHost(const QString &host);

    // Four "."-separated decimal numbers (each taken modulo 256) as an address in network
    // byte order (in_addr.s_addr); 0 for any other text.
    static quint32 ParseDottedAddress(const QString &text);

    // Dotted address of the trimmed name (the local computer when empty), or "".
    static QString ResolveHostAddress(const QString &host);

    // Whether this process may send ICMP echo at all: an unprivileged datagram socket
    // (allowed by net.ipv4.ping_group_range) or a raw one. Without either every attempt
    // fails, so a check need not wait out its time.
    static bool CanSendEcho();

protected:
    // Pauses between attempts; a test may run them without waiting.
    virtual void PauseBetweenAttempts();
    // True once the caller no longer wants the answer (a stop): TestHost gives up at once.
    virtual bool Abandoned() { return false; }
};
