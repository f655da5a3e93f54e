/*
 * Hands back the check's own engine object only when it reports valid, so the caller can hold it.
 * Otherwise a critical box shows the object's last error below the text.
 */
#include "console/ComponentCheck.h"

#include "console/ConsoleMessages.h"
#include "engine/client/EngineClient.h"

std::unique_ptr<ClsStartStopEng> TesteComDlls(QWidget *parent)
{
    auto engine = std::make_unique<ClsStartStopEng>();
    if (engine->isValid())
        return engine;
    ShowConsoleMessage(parent, QMessageBox::Critical, QLatin1String(ConsoleTexts::EngineMissing),
                       engine->lastError());
    return nullptr;
}
