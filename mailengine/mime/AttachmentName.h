#pragma once
// Attachment names come from the sender and end up as file names in the inbound
// directory, so they are never trusted as paths.

#include <QString>

namespace mime
{

// The name reduced to a plain file name: only its last path component ("/" and "\" both
// count as separators), without control or format (Unicode Cf) characters or leading dots, and
// short enough for a file name (at most 200 bytes of UTF-8, the extension kept). "NO_NAME" when
// nothing is left.
[[nodiscard]] QString SafeAttachmentName(const QString &name);

} // namespace mime
