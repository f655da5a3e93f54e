#pragma once

#include <QString>

#include <functional>

// The store is linked into programs with and without widgets, so the few messages it
// shows itself go through this hook. A GUI installs a handler that shows a message box
// (title "Parcelon"); without one the text goes to standard error.
enum class StoreMessageIcon { Warning, Error };

using StoreMessageHandler = std::function<void(StoreMessageIcon icon, const QString &text)>;

// Installs handler (an empty function restores the default) and returns the previous one.
StoreMessageHandler setStoreMessageHandler(StoreMessageHandler handler);
void showStoreMessage(StoreMessageIcon icon, const QString &text);
