/*
 * Makes PKCE S256 values: a verifier encoded as unpadded base64url, and its SHA-256 challenge
 * encoded the same way.
 */
#include "mailengine/oauth/Pkce.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

namespace OAuth::Pkce
{

namespace
{
constexpr auto Base64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
}

QByteArray makeVerifier()
{
    QByteArray bytes(32, '\0');
    // Eight 32-bit words fill exactly the 32 bytes.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), 8);
    return verifierFromOctets(bytes);
}

QByteArray verifierFromOctets(const QByteArray &octets)
{
    return octets.toBase64(Base64Url);
}

QByteArray challenge(const QByteArray &verifier)
{
    return QCryptographicHash::hash(verifier, QCryptographicHash::Sha256).toBase64(Base64Url);
}

} // namespace OAuth::Pkce
