/*
 * Tries once with the short seconds; unless cancelled or a reached server stayed silent, probes
 * the host and tries again with the profile's seconds.
 */
#include "mailengine/testcom/ConnectTwice.h"

bool ConnectTwice(const ConnectAttempts &a)
{
    auto abandoned = [&a] { return a.Abandoned && a.Abandoned(); };
    if (a.Attempt(a.FirstSeconds))
        return true;
    if (abandoned() || (a.ReachedButSilent && a.ReachedButSilent()))
        return false;
    if (a.ProbeHost)
        a.ProbeHost();
    if (abandoned())
        return false;
    return a.Attempt(a.ProfileSeconds);
}
