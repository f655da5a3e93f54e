// Header values and attachment names from the sender: encoded words (RFC 2047) and the
// parameters of Content-Type and Content-Disposition (RFC 2231 sections, charsets,
// percent escapes). Whatever comes in, a name that leaves the parser must be a plain file
// name for the inbound directory.

#include "FuzzSplit.h"
#include "mailengine/mime/AttachmentName.h"
#include "mailengine/mime/MimeParser.h"

#include <cstddef>
#include <cstdint>

namespace
{

using fuzzsplit::check;

void checkFileName(const QString &name)
{
    check(!name.isEmpty(), "a name");
    check(name != u"." && name != u"..", "not a directory name");
    check(!name.contains(u'/') && !name.contains(u'\\'), "no path separator");
    check(!name.startsWith(u'.'), "not hidden");
    check(name.toUtf8().size() <= 200, "short enough for a file name");
    for (char32_t c : name.toUcs4()) {
        check(c >= 0x20 && c != 0x7f, "no control character");
        check(QChar::category(c) != QChar::Other_Format, "no format character");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray value(reinterpret_cast<const char *>(data), qsizetype(size));
    (void)mime::DecodeHeaderValue(value);
    checkFileName(mime::SafeAttachmentName(mime::DecodeHeaderValue(value)));
    checkFileName(mime::SafeAttachmentName(QString::fromUtf8(value)));

    // The same bytes as the parameters of a part's fields: every name the parser files
    // an attachment under passes the same test.
    const QByteArray line =
        value.left(value.indexOf('\n') < 0 ? value.size() : value.indexOf('\n'));
    const QByteArray message = "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
                               "--b\r\nContent-Type: application/octet-stream; " +
                               line +
                               "\r\n\r\nx\r\n"
                               "--b\r\nContent-Disposition: attachment; " +
                               line + "\r\nContent-Type: image/png\r\n\r\ny\r\n--b--\r\n";
    const mime::ParsedMessage m = mime::ParseMessage(message);
    // Beyond a limit (too many parameters) the message is one file, else both parts are.
    check(m.Attachments.size() == (m.LimitExceeded.isEmpty() ? 2 : 1), "every part filed");
    for (const mime::MimeAttachment &a : m.Attachments)
        checkFileName(a.Name);
    return 0;
}
