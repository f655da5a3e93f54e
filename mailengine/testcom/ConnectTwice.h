#pragma once

#include <QtGlobal>

#include <functional>

// How a mail server is connected to, by the engine's session and by the connection test
// alike. Attempt(seconds) is one try: its seconds are for reaching the server; the server's
// answers, from the greeting on, have the profile's time-out (set on the client by the
// caller). A host that is down gets the short first attempt, then the probe and the
// profile's seconds; a server that took the connection and stayed silent for a whole
// time-out gets no second try: the probe and a second wait would only double the wait.
struct ConnectAttempts {
    qint16 FirstSeconds = 10;  // the first attempt's, for reaching the server
    qint16 ProfileSeconds = 0; // the profile's time-out: the second attempt's
    std::function<bool(qint16 seconds)> Attempt;
    // After a failed attempt: the server was reached and said nothing for a whole time-out.
    std::function<bool()> ReachedButSilent;
    // Between the attempts: brings the host up (a ping); its result is not used.
    std::function<void()> ProbeHost;
    // The caller gave up (a cancel): no further step. Empty: never.
    std::function<bool()> Abandoned;
};

// True when an attempt connected.
bool ConnectTwice(const ConnectAttempts &attempts);
