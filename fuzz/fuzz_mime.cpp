// Whole messages into the parser, then every attachment through the part decoder, and
// the same bytes as a header value: nothing may crash, hang or read out of bounds.

#include "mailengine/mime/MimeParser.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray message(reinterpret_cast<const char *>(data), qsizetype(size));
    const mime::ParsedMessage m = mime::ParseMessage(message);
    for (const mime::MimeAttachment &a : m.Attachments) {
        if (a.Name.isEmpty() || a.Name.contains(u'/'))
            __builtin_trap();
        (void)mime::DecodePartBody(a.Data);
    }
    // A message beyond a limit is handed out whole, byte for byte.
    if (!m.LimitExceeded.isEmpty() &&
        (m.Attachments.size() != 1 || m.Attachments[0].Data != message))
        __builtin_trap();
    (void)mime::DecodeHeaderValue(message);
    return 0;
}
