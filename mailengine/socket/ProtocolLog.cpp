#include "mailengine/socket/ProtocolLog.h"

Q_LOGGING_CATEGORY(lcPop3, "parcelon.pop3", QtWarningMsg)
Q_LOGGING_CATEGORY(lcSmtp, "parcelon.smtp", QtWarningMsg)
Q_LOGGING_CATEGORY(lcImap, "parcelon.imap", QtWarningMsg)

void protocollog::SetDebug(bool on)
{
    // The categories are constant to their users; turning them on is this file's business.
    for (const QLoggingCategory *category : {&lcPop3(), &lcSmtp(), &lcImap()})
        const_cast<QLoggingCategory *>(category)->setEnabled(QtDebugMsg, on);
}
