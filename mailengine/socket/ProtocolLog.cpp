#include "mailengine/socket/ProtocolLog.h"

Q_LOGGING_CATEGORY(lcPop3, "parcelon.pop3", QtWarningMsg)
Q_LOGGING_CATEGORY(lcSmtp, "parcelon.smtp", QtWarningMsg)
Q_LOGGING_CATEGORY(lcImap, "parcelon.imap", QtWarningMsg)

void protocollog::SetDebug(bool on)
{
    for (QLoggingCategory *category : {&lcPop3(), &lcSmtp(), &lcImap()})
        category->setEnabled(QtDebugMsg, on);
}
