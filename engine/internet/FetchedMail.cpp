#include "engine/internet/FetchedMail.h"

#include "engine/MailTransport.h"
#include "mailengine/mime/MimeParser.h"

#include <QCryptographicHash>

QByteArray MailFingerprint(const Pop3Mail &mail)
{
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(mail.Header.toUtf8());
    h.addData(QByteArrayView("\0", 1));
    h.addData(QByteArray::number(mail.Size));
    h.addData(QByteArrayView("\0", 1));
    // A large text is named by its raw part: it is never held decoded.
    if (mail.MessagePart.isEmpty())
        h.addData(mail.Message.toUtf8());
    else
        h.addData(mail.MessagePart);
    h.addData(QByteArray::number(mail.AttachedFiles));
    return h.result().toHex();
}

void ToFetchedMessage(const Pop3Mail &mail, const Pop3MailAttachmentList &attachments,
                      FetchedMessage &out)
{
    out.message.sender = mail.from;
    out.message.subject = mail.Subject;
    out.message.text = mail.Message;
    out.message.textPart = mail.MessagePart;
    out.limitExceeded = mail.LimitExceeded;
    for (qint16 r = 1; r <= mail.AttachedFiles && r <= attachments.size(); ++r) {
        const Pop3MailAttachments &att = attachments.at(r - 1);
        // A message beyond a limit is its one attachment, as received: written as it is.
        const bool whole = !mail.LimitExceeded.isEmpty();
        out.attachments.append(
            {att.Name, true, [data = att.Data, whole](QIODevice &file, QString *why) {
                 return whole ? mime::WriteWholeMessage(data, file, why)
                              : mime::DecodePartBody(data, file, why);
             }});
    }
    out.fingerprint = MailFingerprint(mail);
}

void ReportCannotCreateFile(MailHost &host, const QString &file, const FileError &error,
                            const std::function<QString(const QString &)> &clean)
{
    const QString text = QStringLiteral("Cannot Create The File: ") + file + QStringLiteral(" - ") +
                         clean(error.description);
    host.LogError(text);
    host.Box(text);
}

QString MaskPassword(const QString &text, const QString &password)
{
    // A very short password would mask ordinary words; those cannot be told apart anyway.
    if (password.size() < 4 || !text.contains(password))
        return text;
    QString out = text;
    out.replace(password, QStringLiteral("********"));
    return out;
}
