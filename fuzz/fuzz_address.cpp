// Address and host-name syntax, read from untrusted text (information files, profile fields,
// server names): the checks agree with each other and with what they accept.

#include "FuzzSplit.h"
#include "mailengine/mime/AddressValidation.h"

#include <cstddef>
#include <cstdint>

namespace
{

using fuzzsplit::check;

// Writes the 32-bit value back as four decimal numbers, highest byte first: 0x0A000001 gives
// 10.0.0.1.
QString dotted(quint32 a)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(a >> 24)
        .arg((a >> 16) & 0xff)
        .arg((a >> 8) & 0xff)
        .arg(a & 0xff);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Only the first 4096 bytes are read, which keeps each call short. Invalid UTF-8 becomes
    // replacement characters instead of failing.
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data),
                                           qsizetype(qMin<size_t>(size, 4096)));

    quint32 address = 0;
    const bool isDotted = IsValidDottedAddress(text);
    check(ParseDottedAddress(text, &address) == isDotted, "parse agrees with the check");
    if (isDotted) {
        check((address >> 24) <= 239, "first number at most 239");
        quint32 again = 0;
        // Parsing the canonical form of the parsed value must give the same value back, so the
        // value survives rewriting however the text spelled it.
        check(ParseDottedAddress(dotted(address), &again) && again == address,
              "the address written back reads the same");
        check(IsValidHostName(text), "a dotted address is a host");
    }

    // Surrounding white space must never change whether the text counts as a host name.
    check(IsValidHostName(text) == IsValidHostName(text.trimmed()), "host name taken trimmed");

    QString mail = text;
    if (IsValidEmailAddress(mail)) {
        check(mail.count(u'@') == 1, "exactly one @");
        check(IsValidHostName(mail.sliced(mail.indexOf(u'@') + 1)), "its host is a host");
    }
    return 0;
}
