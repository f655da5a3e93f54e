#pragma once

#include <QString>

// The engine shows its warnings through this one interface so that the engine library
// links no widget code. The program picks a widget box when it has a display; everything
// else (services, tests, terminals) gets the text on standard error.
enum class BoxIcon { None, Warning, Error };

class EngineMessageBox
{
public:
    virtual ~EngineMessageBox() = default;
    // Blocks until the user answers, when there is a user to answer.
    virtual void Show(const QString &text, BoxIcon icon, const QString &title) = 0;
};

class StderrMessageBox : public EngineMessageBox
{
public:
    void Show(const QString &text, BoxIcon icon, const QString &title) override;
};

inline const QString kBoxTitle = QStringLiteral("Parcelon");
