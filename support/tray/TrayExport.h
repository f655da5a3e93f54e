/*
 * Picks Qt export linkage when TRAYOBJ3_LIBRARY is defined, import linkage otherwise.
 */
#pragma once

#include <QtGlobal>

#if defined(TRAYOBJ3_LIBRARY)
#define TRAYOBJ3_EXPORT Q_DECL_EXPORT
#else
#define TRAYOBJ3_EXPORT Q_DECL_IMPORT
#endif
