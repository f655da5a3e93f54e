/*
 * Holds one process-wide message handler, swapped in while the old one is handed back; with none
 * set, messages go to stderr with a fixed prefix.
 */
#include "config/store/StoreMessages.h"

#include <cstdio>

namespace
{

StoreMessageHandler &currentHandler()
{
    static StoreMessageHandler handler;
    return handler;
}

} // namespace

StoreMessageHandler setStoreMessageHandler(StoreMessageHandler handler)
{
    // Returning the old handler lets a caller put it back later.
    StoreMessageHandler previous = std::move(currentHandler());
    currentHandler() = std::move(handler);
    return previous;
}

void showStoreMessage(StoreMessageIcon icon, const QString &text)
{
    if (const StoreMessageHandler &h = currentHandler()) {
        h(icon, text);
        return;
    }
    std::fprintf(stderr, "Parcelon: %s%s\n", icon == StoreMessageIcon::Error ? "error: " : "",
                 text.toUtf8().constData());
}
