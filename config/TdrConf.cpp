/*
 * Entry points to the configuration: opening the main form modally or modeless, and reporting the
 * profile count, profiles needing sign-in, and whether the dialog is active or changed, all from
 * ConfModule's shared state.
 */
#include "config/TdrConf.h"

#include "config/ConfModule.h"
#include "config/FrmMain.h"
#include "config/store/MdlRegistryConfEngine.h"
#include "config/store/Mdl_FicheiroConf.h"
#include "config/store/OAuthTokenStore.h"
#include "support/fileops/FileFunctions.h"

TdrConf::TdrConf(QObject *parent) : QObject(parent)
{
    ConfModule::InstallStoreMessageHandler();
}

TdrConf::~TdrConf() = default;

void TdrConf::ShowConf(bool &Modal)
{
    ConfModule::DialogActive = false;
    // Modal: a stack form that exec blocks on; a form whose Form_Load fails is never shown.
    if (Modal) {
        FrmMain form(hWnd);
        if (form.Form_Load())
            form.exec();
        return;
    }
    // Modeless: the form deletes itself on close, and is deleted at once when loading fails.
    auto *form = new FrmMain(hWnd);
    form->setAttribute(Qt::WA_DeleteOnClose);
    if (form->Form_Load())
        form->show();
    else
        delete form;
}

bool TdrConf::ConfDlgActive() const
{
    return ConfModule::DialogActive;
}

qint16 TdrConf::NProfilesConfig()
{
    // The path is looked up again on each call and kept in ConfModule for the rest of the module.
    ConfModule::ProfilesFilePath = MdlRegistryConfEngine::GetProfilesConfigFile();
    const QString &path = ConfModule::ProfilesFilePath;
    if (path.isEmpty() || !FileFunctions::FileExists(path))
        return 0;
    HeaderRecord header;
    if (!Mdl_FicheiroConf::ReadProfileRecord(path, header, 1) || header.RecordNumber <= 0)
        return 0;
    // The header's RecordNumber less one: 4 gives 3 profiles.
    return qint16(header.RecordNumber - 1);
}

QStringList TdrConf::ProfilesNeedingSignIn()
{
    return OAuthTokenStore::profilesNeedingSignIn(MdlRegistryConfEngine::GetProfilesConfigFile());
}

bool TdrConf::ConfAsChanged() const
{
    return ConfModule::ConfigChanged;
}
