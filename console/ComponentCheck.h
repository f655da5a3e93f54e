#pragma once

#include <memory>

class ClsStartStopEng;
class QWidget;

// The component check of start-up (TesteComDlls). The libraries are bound by the dynamic
// linker before the program runs, so what can still be missing is the engine: its
// program, the session bus, or its name on the bus. On failure the message is shown and
// the result is null.
//
// The engine object made by the check is handed back: the caller keeps it until its own
// engine objects are attached. Released at once, it would leave the engine without a
// client, and the engine would end just as the console attached to it.
std::unique_ptr<ClsStartStopEng> TesteComDlls(QWidget *parent);
