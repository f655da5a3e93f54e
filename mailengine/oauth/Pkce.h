#pragma once

#include <QByteArray>

// Proof Key for Code Exchange (RFC 7636) with the S256 method.
namespace OAuth::Pkce
{

// A fresh code verifier: 32 random bytes as base64url without padding (43 characters).
QByteArray makeVerifier();

// The verifier made of 32 random octets: BASE64URL without padding.
QByteArray verifierFromOctets(const QByteArray &octets);

// BASE64URL(SHA-256(verifier)) without padding.
QByteArray challenge(const QByteArray &verifier);

} // namespace OAuth::Pkce
