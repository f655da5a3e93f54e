#pragma once

#include <QObject>
#include <QStringList>

class QWidget;

// The configuration component: opens the configuration dialog and answers its clients
// (the console and the configuration launcher).
class TdrConf : public QObject
{
    Q_OBJECT
public:
    explicit TdrConf(QObject *parent = nullptr);
    ~TdrConf() override;

    // Shows the configuration dialog: modally when Modal is true (returns when it is
    // closed), else modeless (returns at once).
    void ShowConf(bool &Modal);
    // True from the dialog's load; false when ShowConf starts and after OK (not Cancel).
    bool ConfDlgActive() const;
    // Number of configured profiles in the profile file.
    qint16 NProfilesConfig();
    // The enabled profiles that keep an OAuth 2.0 sign-in which is missing or was refused
    // by the provider: the engine cannot log them on until they are signed in again.
    QStringList ProfilesNeedingSignIn();
    // False when the dialog loads; true once a profile was added, edited or removed,
    // and after OK.
    bool ConfAsChanged() const;

    // The window that opens the dialog (the console's). The dialog then belongs to it and
    // takes no task-bar entry of its own; without one (the configuration launcher, whose
    // only window it is) it stands alone.
    QWidget *hWnd = nullptr;
};
