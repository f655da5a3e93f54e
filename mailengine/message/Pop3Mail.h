#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The fetched message as handed from the mail engine to the agent engine.

// Values of the cached message count when it holds no count.
enum CurNumberMessagesEnum : qint32 {
    ErrorOcurred = -1,
    NotInitialized = -2,
};

// One attachment, undecoded. Data is the raw text of the MIME part, its header lines
// included, every line ending in CR LF, exactly as it stood in the message.
// It is kept as one byte array rather than one array element per line: a large
// attachment as a list of short lines would cost more than the message itself.
struct Pop3MailAttachments {
    QString Name;
    QByteArray Data;

    bool operator==(const Pop3MailAttachments &) const = default;
};

// Field order is the record layout.
struct Pop3Mail {
    QString Header;
    QString from;
    QString To;
    QString Date;
    QString Subject;
    QString Message;
    QString HTMLMessage;
    qint32 Size = 0;
    qint16 AttachedFiles = 0;
    // Empty, or why the message was beyond a limit of the decoder: it is then not taken
    // apart, and its one attachment is the whole message as received.
    QString LimitExceeded;
    // A plain text too large to hold decoded: its raw MIME part (Message is then empty),
    // decoded as the result file is written.
    QByteArray MessagePart;

    bool operator==(const Pop3Mail &) const = default;
};

// Attachment k (from 1) is in slot k - 1. The list is handed out in blocks of ten slots
// (empty when there is no attachment); the slots after the last attachment are empty.
using Pop3MailAttachmentList = QList<Pop3MailAttachments>;

// Takes one whole message as received (CR LF line ends, no transfer framing left) apart
// with the MIME decoder into the record and its attachment slots. The one decoding of the
// inbound clients, whatever protocol brought the bytes.
void DecodeMail(QByteArray message, Pop3Mail &mail, Pop3MailAttachmentList &attachments);
