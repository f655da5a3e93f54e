#pragma once

// What a profile's OAuth 2.0 settings name, without the sign-in code: the configuration
// store keeps and checks them without linking the mail engine.

#include <QUrl>

namespace OAuth
{

// Stored as a 16-bit number in the profile.
enum class Provider : qint16 { Other = 0, Microsoft365 = 1, Google = 2 };

// An endpoint the client may send a secret to: https, or http to this machine only (RFC
// 8252 allows plain http on the loopback interface alone).
inline bool isAcceptableEndpoint(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    if (url.scheme() == u"https")
        return true;
    return url.scheme() == u"http" &&
           (url.host() == u"127.0.0.1" || url.host() == u"::1" || url.host() == u"localhost");
}

} // namespace OAuth
