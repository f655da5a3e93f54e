#pragma once

#include <QDialog>

// The profile editor. FrmMain opens it with AddProfile or EditProfile (modal) and reads
// ConfModule::EditorCancelled afterwards.
class FrmConfigPrf : public QDialog
{
    Q_OBJECT
public:
    explicit FrmConfigPrf(QWidget *parent = nullptr);
    ~FrmConfigPrf() override;

    // Opens the editor modally for a new profile.
    void AddProfile();
    // Opens the editor modally on record n of the profile file.
    void EditProfile(qint32 n);
};
