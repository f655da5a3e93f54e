#pragma once

#include "engine/EngineMessageBox.h"

// A modal box for an engine that runs with a display.
class WidgetMessageBox : public EngineMessageBox
{
public:
    void Show(const QString &text, BoxIcon icon, const QString &title) override;
};
