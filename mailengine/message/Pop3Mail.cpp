#include "mailengine/message/Pop3Mail.h"

#include "mailengine/mime/MimeParser.h"

void DecodeMail(QByteArray message, Pop3Mail &mail, Pop3MailAttachmentList &attachments)
{
    mime::ParsedMessage parsed = mime::ParseMessage(message);
    message = QByteArray(); // the parser took what it needs: keep one copy only

    mail = Pop3Mail();
    mail.Header = std::move(parsed.Header);
    mail.from = std::move(parsed.from);
    mail.To = std::move(parsed.To);
    mail.Date = std::move(parsed.Date);
    mail.Subject = std::move(parsed.Subject);
    mail.Message = std::move(parsed.Message);
    mail.HTMLMessage = std::move(parsed.HTMLMessage);
    mail.MessagePart = std::move(parsed.MessagePart);
    mail.Size = parsed.Size;
    mail.AttachedFiles = parsed.AttachedFiles();
    mail.LimitExceeded = std::move(parsed.LimitExceeded);
    attachments.clear();
    // The array grows in blocks of ten slots; those after the last attachment stay empty
    // records, and AttachedFiles is the count that callers go by.
    const qsizetype n = parsed.Attachments.size();
    attachments.reserve((n + 9) / 10 * 10);
    for (mime::MimeAttachment &a : parsed.Attachments)
        attachments.append({std::move(a.Name), std::move(a.Data)});
    attachments.resize((n + 9) / 10 * 10);
}
