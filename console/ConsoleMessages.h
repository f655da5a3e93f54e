#pragma once

#include <QMessageBox>
#include <QString>

// The console's message boxes: title "Parcelon", one OK button. Details, when given, go
// below the text.
void ShowConsoleMessage(QWidget *parent, QMessageBox::Icon icon, const QString &text,
                        const QString &details = QString());

// Texts the console shows.
namespace ConsoleTexts
{
inline constexpr char NotConfigured[] = "You need to configure Parcelon before using it.";
inline constexpr char StopFirst[] =
    "Parcelon is active. To access configuration you must stop it first";
inline constexpr char RestartNeeded[] = "Parcelon need to restart before new settings take effect.";
// %1: the profiles' names, quoted.
inline constexpr char SignInNeeded[] =
    "Sign-in needed: %1. A profile that logs on with OAuth 2.0 cannot fetch or send until it "
    "is signed in again (Configuration, the profile's additional settings, Sign in...; or "
    "pcnconf3 --sign-in).";
inline constexpr char EngineMissing[] = "Error Loading PCNENG3.EXE";
} // namespace ConsoleTexts
