#pragma once

#include "mailengine/oauth/OAuthProfile.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

// Where a profile signs in, and what it asks for. The presets carry the providers' published
// endpoints; "Other" takes every endpoint from the profile or from its issuer's discovery
// document. The client ID (and secret) is always the user's own application registration.
namespace OAuth
{

// Which mail protocols the token must open; each adds its scope.
struct Protocols {
    bool Pop3 = false;
    bool Imap = false;
    bool Smtp = false;
};

struct Endpoints {
    QUrl AuthorizationUrl;
    QUrl TokenUrl;
    QUrl DeviceAuthorizationUrl; // empty: the provider has no device flow
    QUrl RevocationUrl;          // empty: a sign-out cannot tell the provider
    QString Scopes;              // space-separated, as the token request sends them
    // Parameters some providers need on the browser sign-in to hand out a refresh token.
    QList<QPair<QString, QString>> ExtraAuthorizationParameters;
};

// The preset's endpoints and the scopes for protocols (Other: empty endpoints, no scopes).
Endpoints preset(Provider provider, const Protocols &protocols);

// The preset's endpoints with every non-empty override put in its place; empty scopes
// take the preset's.
Endpoints resolve(Provider provider, const Protocols &protocols, const QString &authorizationUrl,
                  const QString &tokenUrl, const QString &deviceUrl, const QString &scopes);

// The discovery document's address for an issuer: issuer + "/.well-known/openid-configuration".
QUrl discoveryUrl(const QUrl &issuer);

// Reads a discovery document (RFC 8414 / OpenID Connect Discovery): its "issuer" must be
// the issuer asked for, and each endpoint taken must be acceptable. Scopes stay empty.
// False with the reason.
[[nodiscard]] bool parseDiscovery(const QByteArray &body, const QUrl &issuer, Endpoints &out,
                                  QString &why);

} // namespace OAuth
