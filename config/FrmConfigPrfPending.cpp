// Stand-in for the profile editor until its own implementation joins this library: every
// call ends as a cancelled editor, so the configuration dialog changes nothing.
#include "config/ConfModule.h"
#include "config/FrmConfigPrf.h"

FrmConfigPrf::FrmConfigPrf(QWidget *parent) : QDialog(parent) {}

FrmConfigPrf::~FrmConfigPrf() = default;

void FrmConfigPrf::AddProfile()
{
    ConfModule::EditorCancelled = true;
    ConfModule::ShowMessage(parentWidget(), QMessageBox::Warning,
                            QStringLiteral("The profile editor is not part of this build yet."));
}

void FrmConfigPrf::EditProfile(qint32)
{
    AddProfile();
}
