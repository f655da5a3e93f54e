#pragma once

#include "engine/InboundFiling.h"
#include "mailengine/message/Pop3Mail.h"

#include <QByteArray>
#include <QString>

#include <functional>

class MailHost;

// What POP3 and IMAP share once a message is fetched: both hand over the same decoded
// record (Pop3Mail and its attachments), filed the same way.

// The journal's name for a message as fetched: its header (with the receiving server's
// trace lines), size and text. The same message gives the same name over POP3 and IMAP.
QByteArray MailFingerprint(const Pop3Mail &mail);

// The filer's view of a decoded message.
void ToFetchedMessage(const Pop3Mail &mail, const Pop3MailAttachmentList &attachments,
                      FetchedMessage &out);

// "Cannot Create The File: " + file + " - " + reason, logged and boxed; clean masks the
// password in texts that come from outside.
void ReportCannotCreateFile(MailHost &host, const QString &file, const FileError &error,
                            const std::function<QString(const QString &)> &clean);

// Texts from the protocol objects and servers pass through here before they are shown:
// the mailbox password never reaches the log or a box.
QString MaskPassword(const QString &text, const QString &password);
