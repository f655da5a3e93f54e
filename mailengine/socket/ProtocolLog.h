#pragma once

// Debug logging of the mail clients' sessions (state changes, never a secret). Off unless
// asked for: QT_LOGGING_RULES="parcelon.pop3.debug=true" or the engine's debug mode.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcPop3)
Q_DECLARE_LOGGING_CATEGORY(lcSmtp)
Q_DECLARE_LOGGING_CATEGORY(lcImap)

namespace protocollog {
// Turns the clients' debug logging on or off (the engine's debug mode).
void SetDebug(bool on);
} // namespace protocollog
