#pragma once

#include <QString>

// Protection of stored passwords: libsodium secret-box under a random key kept in
// <configuration dir>/machine.key (mode 0600, made on first use). Protected form:
// "PCNP1:" + base64(nonce + cipher text).
namespace PasswordProtection
{

inline constexpr char Prefix[] = "PCNP1:";

QString keyFilePath();

// True when stored carries the protected-form prefix.
bool isProtected(const QString &stored);

// Protects clear; false (and protectedText untouched) when the key cannot be had.
bool protect(const QString &clear, QString &protectedText);

// Recovers the clear text of a protected value; false when stored is not in protected
// form or cannot be opened with this machine's key.
bool unprotect(const QString &stored, QString &clear);

} // namespace PasswordProtection
