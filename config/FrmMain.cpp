/*
 * The main configuration dialog: a General tab of global settings kept in the product's global
 * section of the store, and a Profiles tab listing the records of the profiles file. Form_Load
 * must run before the dialog is shown: it clears the module flags, finds the profiles file, loads
 * the General tab (proposing first settings for a new account) and fills the list. Row i of the
 * list is record i + 2 of the file, record 1 being the header whose RecordNumber is the last
 * record. Profiles are added and edited through FrmConfigPrf, after which the list is read again,
 * while the list's check boxes write a profile's Enabled flag straight to the file. OK validates
 * the General tab, saves it and accepts; while the dialog is shown, an application-wide event
 * filter handles F1, Ctrl+Tab and Esc.
 */
#include "config/FrmMain.h"

#include "config/ConfHelp.h"
#include "config/ConfModule.h"
#include "config/DlgOpenSave.h"
#include "config/FrmConfigPrf.h"
#include "config/PrfDialogSupport.h"
#include "config/store/AutoExitSetting.h"
#include "config/store/MdlRegistry.h"
#include "config/store/MdlRegistryConfEngine.h"
#include "config/store/Mdl_FicheiroConf.h"
#include "config/store/OAuthTokenStore.h"
#include "support/fileops/FileFunctions.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace FrmMainTexts
{
// Looks the id up in Table and decodes its text as UTF-8; the same entry's control field gives
// widget object names.
QString text(Id id)
{
    return QString::fromUtf8(Table[id].text);
}
} // namespace FrmMainTexts

using namespace FrmMainTexts;

namespace
{
// Built once from the registry's section name and shared by readGlobal and the write lambda in
// SaveGlobalParams.
const QString kGlobalConfig = QString::fromLatin1(MdlRegistry::SectionGlobalConfig);

// Tab indices follow the order the pages are added in buildUi: General first, Profiles second.
enum { TabGeral = 0, TabPerfis = 1 };

// Flags are stored as "1" or "0", the form setFromFlag reads back.
QString checkValue(const QCheckBox *box)
{
    return box->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
}

// A check box takes the numeric value of a stored flag: 1 checks it.
void setFromFlag(QCheckBox *box, const QString &stored)
{
    box->setChecked(AutoExitSetting::LeadingNumber(stored) == 1);
}

// Reads one named value from the global configuration section.
QString readGlobal(const char *name)
{
    return MdlRegistry::ReadProductValue(kGlobalConfig, QLatin1String(name));
}
} // namespace

// The window hints leave only a title bar, system menu and close button; the store's message
// handler is installed before anything is built or read.
FrmMain::FrmMain(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    ConfModule::InstallStoreMessageHandler();
    setObjectName(QString::fromLatin1(Table[Caption].control));
    setWindowTitle(text(Caption));
    buildUi();
}

FrmMain::~FrmMain()
{
    // The filter is removed here as well as in hideEvent, so the application never keeps filtering
    // through a destroyed dialog.
    qApp->removeEventFilter(this);
}

void FrmMain::buildUi()
{
    // Gives a widget the object name in Table's control field for its id, so each control can be
    // found by name.
    auto named = [](QWidget *w, Id id) {
        w->setObjectName(QString::fromLatin1(Table[id].control));
        return w;
    };
    auto check = [&](Id id) {
        auto *c = new QCheckBox(text(id));
        named(c, id);
        return c;
    };
    auto button = [&](Id id) {
        auto *b = new QPushButton(text(id));
        named(b, id);
        // With auto-default off, a focused button does not become the default, so Enter keeps
        // going to OK.
        b->setAutoDefault(false);
        return b;
    };

    // Header: picture and caption, as in the profile dialogs.
    QWidget *header = MakeDialogHeader(
        this, QString::fromLatin1(Table[FrmMainTexts::LblTitle].control), &LblTitle);
    LblTitle->setText(text(FrmMainTexts::LblTitle));

    // General tab.
    PageGeral = new QWidget;
    PageGeral->setObjectName(QString::fromLatin1(Table[TabGeneral].control));
    auto *general = new QGroupBox(text(GroupGeneral));
    named(general, GroupGeneral);
    Chk_RunMeAtSysStartup = check(RunAtSysStartup);
    ChkInitAuto = check(InitAuto);
    ChkInitMinimized = check(InitMinimized);
    ChkHideWhenMinimized = check(HideWhenMinimized);
    ChkExitTandril = check(ExitTandril);
    Chk_ChkNewMsgEvery = check(ChkNewMsgEvery);
    TxtPrcInterval = new QLineEdit;
    TxtPrcInterval->setObjectName(QStringLiteral("TxtPrcInterval"));
    // Three characters allow intervals up to 999; the width fits five digits plus the font height
    // for the frame.
    TxtPrcInterval->setMaxLength(3);
    TxtPrcInterval->setMaximumWidth(
        TxtPrcInterval->fontMetrics().horizontalAdvance(QStringLiteral("00000")) +
        TxtPrcInterval->fontMetrics().height());
    // The unit list's order matters: index 0 seconds, 1 minutes, 2 hours, and that index is what
    // globalParams reports and ProposeFirstSettings sets.
    CboPrcInterval = new QComboBox;
    named(CboPrcInterval, UnitSeconds);
    CboPrcInterval->addItems({text(UnitSeconds), text(UnitMinutes), text(UnitHours)});
    auto *intervalRow = new QHBoxLayout;
    intervalRow->addWidget(Chk_ChkNewMsgEvery);
    intervalRow->addWidget(TxtPrcInterval);
    intervalRow->addWidget(CboPrcInterval);
    intervalRow->addStretch(1);
    auto *generalLayout = new QVBoxLayout(general);
    for (QCheckBox *w : {Chk_RunMeAtSysStartup, ChkInitAuto, ChkInitMinimized, ChkHideWhenMinimized,
                         ChkExitTandril})
        generalLayout->addWidget(w);
    generalLayout->addLayout(intervalRow);

    auto *logMessages = new QGroupBox(text(GroupLogMessages));
    named(logMessages, GroupLogMessages);
    ChkShowDialogErrors = check(ShowDialogErrors);
    ChkUseLogFile = check(UseLogFile);
    TxtLogFile = new QLineEdit;
    TxtLogFile->setObjectName(QStringLiteral("TxtLogFile"));
    // The log file path is limited to 254 characters.
    TxtLogFile->setMaxLength(254);
    TxtLogFile->setMinimumWidth(TxtLogFile->fontMetrics().averageCharWidth() * 40);
    CmdSetLogFile = button(SetLogFile);
    CmdSetLogFile->setMaximumWidth(
        CmdSetLogFile->fontMetrics().horizontalAdvance(QStringLiteral("......")) +
        CmdSetLogFile->fontMetrics().height());
    auto *logRow = new QHBoxLayout;
    logRow->addWidget(TxtLogFile, 1);
    logRow->addWidget(CmdSetLogFile);
    auto *logLayout = new QVBoxLayout(logMessages);
    logLayout->addWidget(ChkShowDialogErrors);
    logLayout->addWidget(ChkUseLogFile);
    logLayout->addLayout(logRow);

    auto *geralLayout = new QVBoxLayout(PageGeral);
    geralLayout->addWidget(general);
    geralLayout->addWidget(logMessages);
    geralLayout->addStretch(1);

    // Profiles tab.
    PagePerfis = new QWidget;
    PagePerfis->setObjectName(QString::fromLatin1(Table[TabProfiles].control));
    auto *profiles = new QGroupBox(text(GroupProfiles));
    named(profiles, GroupProfiles);
    LstProfiles = new QTreeWidget;
    named(LstProfiles, ColumnName);
    LstProfiles->setRootIsDecorated(false);
    LstProfiles->setUniformRowHeights(true);
    LstProfiles->setSelectionMode(QAbstractItemView::SingleSelection);
    // Column 0 holds the name and the enabled check box, 1 the mail type, 2 the sign-in state;
    // Carregar_Profiles and afterEditor fill the same indices.
    LstProfiles->setHeaderLabels({text(ColumnName), text(ColumnType), text(ColumnSignIn)});
    LstProfiles->header()->setStretchLastSection(false);
    // Only the name column stretches; type and sign-in take their contents' width.
    LstProfiles->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    LstProfiles->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    LstProfiles->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    LstProfiles->setMinimumHeight(LstProfiles->fontMetrics().height() * 10);
    // Room for a name of 20-odd characters beside the type and sign-in columns: the
    // dialog's size follows its contents.
    LstProfiles->setMinimumWidth(LstProfiles->fontMetrics().averageCharWidth() * 60);
    CmdAdicionar = button(Add);
    CmdEdit = button(Edit);
    CmdDelete = button(Remove);
    auto *listButtons = new QVBoxLayout;
    listButtons->addWidget(CmdAdicionar);
    listButtons->addWidget(CmdEdit);
    listButtons->addWidget(CmdDelete);
    listButtons->addStretch(1);
    auto *profilesLayout = new QHBoxLayout(profiles);
    profilesLayout->addWidget(LstProfiles, 1);
    profilesLayout->addLayout(listButtons);
    auto *perfisLayout = new QVBoxLayout(PagePerfis);
    perfisLayout->addWidget(profiles);

    TabStrip = new QTabWidget;
    TabStrip->setObjectName(QStringLiteral("TabStrip"));
    TabStrip->addTab(PageGeral, text(TabGeneral));
    TabStrip->setTabToolTip(TabGeral, text(TabGeneralTip));
    TabStrip->addTab(PagePerfis, text(TabProfiles));
    TabStrip->setTabToolTip(TabPerfis, text(TabProfilesTip));

    cmdOK = button(OK);
    cmdOK->setDefault(true);
    cmdCancel = button(Cancel);
    cmdHelp = button(Help);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cmdOK);
    buttons->addWidget(cmdCancel);
    buttons->addWidget(cmdHelp);

    auto *layout = new QVBoxLayout(this);
    // With a fixed-size constraint the dialog takes its layout's size hint and cannot be resized,
    // so the minimum sizes above set its size.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(header);
    layout->addWidget(TabStrip);
    layout->addLayout(buttons);

    connect(cmdOK, &QPushButton::clicked, this, &FrmMain::cmdOK_Click);
    // Cancel saves nothing: profile changes are in the profile file already.
    connect(cmdCancel, &QPushButton::clicked, this, &FrmMain::reject);
    connect(cmdHelp, &QPushButton::clicked, this, &FrmMain::cmdHelp_Click);
    connect(CmdAdicionar, &QPushButton::clicked, this, &FrmMain::CmdAdicionar_Click);
    connect(CmdEdit, &QPushButton::clicked, this, &FrmMain::CmdEdit_Click);
    connect(CmdDelete, &QPushButton::clicked, this, &FrmMain::CmdDelete_Click);
    connect(CmdSetLogFile, &QPushButton::clicked, this, &FrmMain::CmdSetLogFile_Click);
    connect(Chk_ChkNewMsgEvery, &QCheckBox::toggled, this, &FrmMain::Chk_ChkNewMsgEvery_Click);
    connect(ChkExitTandril, &QCheckBox::toggled, this, &FrmMain::ChkExitTandril_Click);
    connect(ChkUseLogFile, &QCheckBox::toggled, this, &FrmMain::ChkUseLogFile_Click);
    // itemChanged fires for every change to an item, text included, so the handler filters on the
    // column and on m_loadingList.
    connect(LstProfiles, &QTreeWidget::itemChanged, this, &FrmMain::LstProfiles_ItemCheck);
    // A double-click has already made the row current, which is the row CmdEdit_Click takes.
    connect(LstProfiles, &QTreeWidget::itemDoubleClicked, this, &FrmMain::CmdEdit_Click);
    connect(TabStrip, &QTabWidget::currentChanged, this, &FrmMain::TabStrip_Click);
    // The first addTab signalled currentChanged before this connection existed, so the pages'
    // enabled state is set here by hand.
    TabStrip_Click(TabStrip->currentIndex());
}

// Returns false, leaving everything else unloaded, when no profiles file path can be got.
bool FrmMain::Form_Load()
{
    ConfModule::DialogActive = true;
    ConfModule::ConfigChanged = false;
    // A new account (no settings saved, no profiles yet) gets what a new user needs
    // proposed, for OK to confirm. Told before the profile file's place is stored.
    const bool noSettings = !QFileInfo::exists(MdlRegistry::settingsFilePath());
    // Every profile operation in this dialog reads this module-wide path.
    ConfModule::ProfilesFilePath = MdlRegistryConfEngine::GetProfilesConfigFile();
    if (ConfModule::ProfilesFilePath.isEmpty())
        return false;
    // A new account needs both files missing: settings present but no profiles file gives false.
    m_newAccount = noSettings && !QFileInfo::exists(ConfModule::ProfilesFilePath);
    // Brings General to the front; selecting it when it is already current emits no signal, which
    // the call in buildUi has covered.
    selectTab(TabGeral);
    MdlRegistryConfEngine::LoadGlobalParams(*this);
    Carregar_Profiles();
    RefreshCmdsProfiles();
    return true;
}

// ---------------------------------------------------------------- settings

void MdlRegistryConfEngine::LoadGlobalParams(FrmMain &f)
{
    // Fills the General tab from the stored values; check boxes change in an order that lets their
    // toggled handlers run first and the stored values overwrite their proposals.
    setFromFlag(f.Chk_RunMeAtSysStartup, readGlobal("RunAtSysStartup"));
    setFromFlag(f.ChkInitAuto, readGlobal("AutoInit"));

    // AutoExit holds one of three forms: a repeat interval, a single pass, or exit after
    // processing.
    const AutoExitSetting::Schedule schedule = AutoExitSetting::Parse(readGlobal("AutoExit"));
    switch (schedule.form()) {
    case AutoExitSetting::Form::Interval:
        f.ChkExitTandril->setChecked(false);
        // Checking this box runs Chk_ChkNewMsgEvery_Click, which proposes 1 minute and forces
        // AutoInit on, so the stored count and unit are set after it.
        f.Chk_ChkNewMsgEvery->setChecked(true);
        f.TxtPrcInterval->setText(schedule.countText);
        // A unit the list does not have keeps the one the check box proposed.
        if (schedule.unit >= 0 && schedule.unit < f.CboPrcInterval->count())
            f.CboPrcInterval->setCurrentIndex(int(schedule.unit));
        break;
    case AutoExitSetting::Form::SinglePass:
        f.ChkExitTandril->setChecked(false);
        f.Chk_ChkNewMsgEvery->setChecked(false);
        break;
    case AutoExitSetting::Form::ExitAfterProcessing:
        // Checking this runs ChkExitTandril_Click, which clears and disables the periodic check.
        f.ChkExitTandril->setChecked(true);
        break;
    }
    // Outside the interval form the interval fields are blank and disabled; index -1 leaves the
    // unit list with nothing chosen.
    if (schedule.form() != AutoExitSetting::Form::Interval) {
        f.TxtPrcInterval->clear();
        f.TxtPrcInterval->setEnabled(false);
        f.CboPrcInterval->setCurrentIndex(-1);
        f.CboPrcInterval->setEnabled(false);
    }

    setFromFlag(f.ChkShowDialogErrors, readGlobal("ShowErrorMsgs"));
    setFromFlag(f.ChkInitMinimized, readGlobal("InitMinimized"));
    setFromFlag(f.ChkHideWhenMinimized, readGlobal("HideWhenMinimized"));
    setFromFlag(f.ChkUseLogFile, readGlobal("UseLogFile"));
    f.TxtLogFile->setText(readGlobal("LogFileName").trimmed());
    // The proposal runs after the stored values so it replaces them.
    if (f.m_newAccount)
        ProposeFirstSettings(f);
    // toggled fires only on a change, so the log path row is brought into line with its box here
    // even when the box kept its state.
    f.ChkUseLogFile_Click();
}

void MdlRegistryConfEngine::ProposeFirstSettings(FrmMain &f)
{
    // The interval fields are enabled explicitly because no toggled signal runs when the box was
    // already checked; the 5 written after it replaces the 1 its handler proposes.
    f.ChkExitTandril->setChecked(false);
    f.Chk_ChkNewMsgEvery->setChecked(true);
    f.TxtPrcInterval->setEnabled(true);
    f.CboPrcInterval->setEnabled(true);
    f.TxtPrcInterval->setText(QStringLiteral("5"));
    f.CboPrcInterval->setCurrentIndex(1); // minutes
    // The log beside the user's other state (XDG), in a folder made for it.
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // XDG says a relative value is to be ignored; with it unset and a home of /home/u the log
    // becomes /home/u/.local/state/parcelon/parcelon.log.
    if (state.isEmpty() || QDir::isRelativePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    const QString dir = QDir::cleanPath(state + QStringLiteral("/parcelon"));
    // mkpath also succeeds when the folder exists; if it fails, the log settings stay as loaded.
    if (QDir().mkpath(dir)) {
        f.ChkUseLogFile->setChecked(true);
        f.TxtLogFile->setText(dir + QStringLiteral("/parcelon.log"));
    }
}

// Writes each value in turn and stops at the first failure with one critical message, returning
// false; the startup entry is kept in line with its box.
bool MdlRegistryConfEngine::SaveGlobalParams(FrmMain &f)
{
    auto failed = [&f] {
        ConfModule::ShowMessage(&f, QMessageBox::Critical, text(MsgRegistryError));
        return false;
    };
    auto write = [](const char *name, const QString &value) {
        return MdlRegistry::WriteProductValue(kGlobalConfig, QLatin1String(name), value);
    };

    if (!write("RunAtSysStartup", checkValue(f.Chk_RunMeAtSysStartup)))
        return failed();
    if (f.Chk_RunMeAtSysStartup->isChecked()) {
        if (!SetStartupEntry(true))
            return failed();
    } else {
        SetStartupEntry(false); // no entry is no error
    }
    if (!write("AutoInit", checkValue(f.ChkInitAuto)))
        return failed();
    // The AutoExit text is built from the same snapshot the validator checked.
    if (!write("AutoExit", ProfileValidation::AutoExitValue(f.globalParams())))
        return failed();
    // The chain stops at the first failed write, so ConfigFlag is set to 1 only after all the
    // others were stored.
    if (!write("ShowErrorMsgs", checkValue(f.ChkShowDialogErrors)) ||
        !write("InitMinimized", checkValue(f.ChkInitMinimized)) ||
        !write("HideWhenMinimized", checkValue(f.ChkHideWhenMinimized)) ||
        !write("UseLogFile", checkValue(f.ChkUseLogFile)) ||
        !write("LogFileName", f.TxtLogFile->text()) || !write("ConfigFlag", QStringLiteral("1")))
        return failed();
    return true;
}

// ---------------------------------------------------------------- General tab

void FrmMain::Chk_ChkNewMsgEvery_Click()
{
    // Runs on every toggle, including those made in LoadGlobalParams and ProposeFirstSettings:
    // checking proposes 1 minute and locks AutoInit on; unchecking unlocks AutoInit but leaves it
    // checked.
    const bool on = Chk_ChkNewMsgEvery->isChecked();
    TxtPrcInterval->setEnabled(on);
    CboPrcInterval->setEnabled(on);
    if (on) {
        TxtPrcInterval->setText(QStringLiteral("1"));
        CboPrcInterval->setCurrentIndex(1);
        ChkInitAuto->setChecked(true);
        ChkInitAuto->setEnabled(false);
    } else {
        TxtPrcInterval->clear();
        CboPrcInterval->setCurrentIndex(-1);
        ChkInitAuto->setEnabled(true);
    }
}

void FrmMain::ChkExitTandril_Click()
{
    // Exit after processing excludes the periodic check; unchecking it enables only the check box,
    // and the interval fields wait until that box is checked again.
    if (ChkExitTandril->isChecked()) {
        Chk_ChkNewMsgEvery->setChecked(false);
        Chk_ChkNewMsgEvery->setEnabled(false);
        TxtPrcInterval->clear();
        TxtPrcInterval->setEnabled(false);
        CboPrcInterval->setCurrentIndex(-1);
        CboPrcInterval->setEnabled(false);
    } else {
        Chk_ChkNewMsgEvery->setEnabled(true);
    }
}

void FrmMain::ChkUseLogFile_Click()
{
    // The path field and browse button follow the box; LoadGlobalParams also calls this directly.
    TxtLogFile->setEnabled(ChkUseLogFile->isChecked());
    CmdSetLogFile->setEnabled(ChkUseLogFile->isChecked());
}

void FrmMain::CmdSetLogFile_Click()
{
    DlgOpenSave dlg;
    dlg.hWnd = this;
    dlg.DialogTitle = text(LogFileDialogTitle);
    dlg.Flags = 2052; // no read-only box; the folder must exist, the file need not
    dlg.setFilter(text(LogFileDialogFilter));
    // Start where the current log file is.
    dlg.FileName = TxtLogFile->text().trimmed();
    // A cancelled dialog or an empty name leaves the field as it was.
    if (dlg.ShowOpen() && !dlg.FileName.isEmpty())
        TxtLogFile->setText(dlg.FileName);
}

// A snapshot of the General tab for validation and for building AutoExit: the interval stays raw
// text and the unit is the list index, -1 when none is chosen.
ProfileValidation::GlobalParams FrmMain::globalParams() const
{
    ProfileValidation::GlobalParams p;
    p.RunAtSysStartup = Chk_RunMeAtSysStartup->isChecked();
    p.AutoInit = ChkInitAuto->isChecked();
    p.ExitAfterProcessing = ChkExitTandril->isChecked();
    p.CheckEvery = Chk_ChkNewMsgEvery->isChecked();
    p.Interval = TxtPrcInterval->text();
    p.IntervalUnit = CboPrcInterval->currentIndex();
    p.ShowErrorMsgs = ChkShowDialogErrors->isChecked();
    p.InitMinimized = ChkInitMinimized->isChecked();
    p.HideWhenMinimized = ChkHideWhenMinimized->isChecked();
    p.UseLogFile = ChkUseLogFile->isChecked();
    p.LogFileName = TxtLogFile->text();
    return p;
}

bool FrmMain::TesteGlobalParams()
{
    // Every check of the General tab is on that tab.
    return ProfileValidation::TesteGlobalParams(
        globalParams(),
        DialogReporter(this, [this](ProfileValidation::Tab) { selectTab(TabGeral); }));
}

// ---------------------------------------------------------------- Profiles tab

QString FrmMain::quotedPath() const
{
    // The profiles file path in double quotes, appended to read and write error messages.
    return u'"' + ConfModule::ProfilesFilePath + u'"';
}

// The sign-in column: empty for profiles that log on with a password or take their tokens
// from a command, else what the stored sign-in says (read afresh with the list, so a
// sign-in refused while the engine ran shows).
static QString signInText(const ProfileRecord &r)
{
    if (!OAuthTokenStore::keepsSignIn(r))
        return QString();
    switch (OAuthTokenStore::stateOf(r.OAuthTokenId)) {
    case OAuthTokenStore::SignInState::SignedIn:
        return text(StateSignedIn);
    case OAuthTokenStore::SignInState::NotSignedIn:
        return text(StateNotSignedIn);
    case OAuthTokenStore::SignInState::SignInNeeded:
        break;
    }
    // SignInNeeded, and any state the switch does not name, ends here.
    return text(StateSignInNeeded);
}

void FrmMain::Carregar_Profiles()
{
    // While set, the check states written below do not reach LstProfiles_ItemCheck and so are not
    // written back to the file.
    m_loadingList = true;
    LstProfiles->clear();
    const QString path = ConfModule::ProfilesFilePath;
    // A missing file gives an empty list with no message.
    if (FileFunctions::FileExists(path)) {
        HeaderRecord header;
        if (!Mdl_FicheiroConf::ReadProfileRecord(path, header, 1)) {
            ConfModule::ShowMessage(this, QMessageBox::Warning, text(MsgReadError) + quotedPath());
        } else {
            // Records 2 to RecordNumber each make one row: RecordNumber 4 gives records 2, 3 and 4
            // as rows 0, 1 and 2. A failed read warns and stops, keeping the rows read before it.
            for (qint32 n = 2; n <= header.RecordNumber; ++n) {
                ProfileRecord record;
                if (!Mdl_FicheiroConf::ReadProfileRecord(path, record, n)) {
                    ConfModule::ShowMessage(this, QMessageBox::Warning,
                                            text(MsgReadError) + quotedPath());
                    break;
                }
                auto *item = new QTreeWidgetItem(LstProfiles);
                item->setText(0, record.ProfileName);
                // MailSystem 1 is shown as local mail, any other value as Internet mail.
                item->setText(1, text(record.MailSystem == 1 ? TypeLocalMail : TypeInternetMail));
                item->setText(2, signInText(record));
                item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
                item->setCheckState(0, record.Enabled ? Qt::Checked : Qt::Unchecked);
            }
        }
    }
    // The first row is made current so Edit and Remove have a target.
    if (LstProfiles->topLevelItemCount() > 0)
        LstProfiles->setCurrentItem(LstProfiles->topLevelItem(0));
    m_loadingList = false;
}

void FrmMain::RefreshCmdsProfiles()
{
    const bool rows = LstProfiles->topLevelItemCount() > 0;
    // Edit and Remove work only when the list has rows; Add is always enabled.
    CmdEdit->setEnabled(rows);
    CmdDelete->setEnabled(rows);
}

int FrmMain::selectedRow() const
{
    QTreeWidgetItem *item = LstProfiles->currentItem();
    // The current row's index, or -1 when no row is current.
    return item ? LstProfiles->indexOfTopLevelItem(item) : -1;
}

void FrmMain::afterEditor()
{
    // EditorCancelled comes from the profile editor: when it saved, the list is read afresh and
    // the configuration marked changed.
    if (!ConfModule::EditorCancelled) {
        Carregar_Profiles();
        ConfModule::ConfigChanged = true;
    } else {
        // A sign-in (or sign-out) in the editor's additional settings stands although the
        // editor was cancelled: the list shows it.
        for (int i = 0; i < LstProfiles->topLevelItemCount(); ++i) {
            ProfileRecord record;
            // Only column 2 changes here, so LstProfiles_ItemCheck ignores the itemChanged it
            // causes; a row whose record cannot be read keeps its text.
            if (Mdl_FicheiroConf::ReadProfileRecord(ConfModule::ProfilesFilePath, record, i + 2))
                LstProfiles->topLevelItem(i)->setText(2, signInText(record));
        }
    }
    RefreshCmdsProfiles();
}

void FrmMain::CmdAdicionar_Click()
{
    FrmConfigPrf editor(this);
    editor.AddProfile();
    // Runs once AddProfile has returned.
    afterEditor();
}

void FrmMain::CmdEdit_Click()
{
    const int row = selectedRow();
    if (row < 0)
        return;
    FrmConfigPrf editor(this);
    // Row 0 is record 2, the header being record 1.
    editor.EditProfile(row + 2);
    afterEditor();
}

void FrmMain::CmdDelete_Click()
{
    const int row = selectedRow();
    if (row < 0)
        return;
    QTreeWidgetItem *item = LstProfiles->topLevelItem(row);
    const QString question =
        text(MsgRemoveProfile) + u'"' + item->text(0) + u'"' + text(MsgRemoveProfileEnd);
    if (ConfModule::ShowMessage(this, QMessageBox::Question, question,
                                QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    ProfileRecord deleted;
    // The record is read before it is deleted because its token id goes with it; if the read fails
    // nothing is deleted.
    if (!Mdl_FicheiroConf::ReadProfileRecord(ConfModule::ProfilesFilePath, deleted, row + 2) ||
        !Mdl_FicheiroConf::DeleteProfileRecord(ConfModule::ProfilesFilePath, row + 2)) {
        ConfModule::ShowMessage(this, QMessageBox::Warning, text(MsgWriteError) + quotedPath());
        return;
    }
    // Its stored sign-in goes with it; a failure there leaves an unreachable file, which
    // is told but does not undo the deletion.
    QString why;
    if (!OAuthTokenStore::forgetDeleted(deleted.OAuthTokenId, ConfModule::ProfilesFilePath, why))
        ConfModule::ShowMessage(this, QMessageBox::Warning, why);
    // The list is rebuilt from the file rather than one row being removed.
    Carregar_Profiles();
    ConfModule::ConfigChanged = true;
    RefreshCmdsProfiles();
}

void FrmMain::LstProfiles_ItemCheck(QTreeWidgetItem *item, int column)
{
    // Ignores changes made while loading or reverting, changes to columns other than the check
    // box's, and an empty list.
    if (m_loadingList || column != 0 || LstProfiles->topLevelItemCount() == 0)
        return;
    const bool checked = item->checkState(0) == Qt::Checked;
    const qint32 n = LstProfiles->indexOfTopLevelItem(item) + 2;
    ProfileRecord record;
    bool ok = Mdl_FicheiroConf::ReadProfileRecord(ConfModule::ProfilesFilePath, record, n);
    if (!ok) {
        ConfModule::ShowMessage(this, QMessageBox::Warning, text(MsgReadError) + quotedPath());
    } else if (record.Enabled != checked) {
        record.Enabled = checked;
        ok = Mdl_FicheiroConf::UpdateProfileRecord(ConfModule::ProfilesFilePath, record);
        if (!ok)
            ConfModule::ShowMessage(this, QMessageBox::Warning, text(MsgWriteError) + quotedPath());
    }
    // The box shows what the file holds: a change that was not stored is undone.
    if (!ok) {
        // Guarded so the revert does not run this handler again.
        m_loadingList = true;
        item->setCheckState(0, checked ? Qt::Unchecked : Qt::Checked);
        m_loadingList = false;
    }
}

// ---------------------------------------------------------------- dialog

void FrmMain::selectTab(int index)
{
    // currentChanged, and so TabStrip_Click, follows only when the index actually changes.
    TabStrip->setCurrentIndex(index);
}

void FrmMain::TabStrip_Click(int index)
{
    // Only the page in front takes input.
    PageGeral->setEnabled(index == TabGeral);
    PagePerfis->setEnabled(index == TabPerfis);
}

QString FrmMain::HelpTopic() const
{
    // The help topic follows the tab in front.
    return text(TabStrip->currentIndex() == TabGeral ? TopicGeneral : TopicProfiles);
}

void FrmMain::cmdHelp_Click()
{
    const QString topic = HelpTopic();
    // A page that exists but did not open has had its own box.
    if (!ConfHelp::ShowHelpTopic(topic) && ConfHelp::TopicUrl(topic).isEmpty())
        ConfModule::ShowMessage(this, QMessageBox::Warning, text(MsgHelpNotFound) + topic);
}

void FrmMain::cmdOK_Click()
{
    // A failed check keeps the dialog open with its message shown.
    if (!TesteGlobalParams())
        return;
    MdlRegistryConfEngine::SaveGlobalParams(*this); // a failure has shown its message
    // With no profiles, the user is asked on the Profiles tab; No keeps the dialog open, while the
    // General settings are already saved.
    if (LstProfiles->topLevelItemCount() == 0) {
        selectTab(TabPerfis);
        if (ConfModule::ShowMessage(this, QMessageBox::Question, text(MsgNoProfiles),
                                    QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
            return;
    }
    // Clearing DialogActive and setting ConfigChanged come before accept so they hold when the
    // dialog returns.
    ConfModule::DialogActive = false;
    ConfModule::ConfigChanged = true;
    accept();
}

void FrmMain::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // The dialog sees key presses before its controls (F1, Ctrl+Tab, Esc).
    qApp->installEventFilter(this);
    // Centred on the screen, also when the console owns it.
    if (!m_centred) {
        // Only the first showing centres the dialog, so later showings keep where the user moved
        // it.
        m_centred = true;
        if (const QScreen *screen = this->screen()) {
            // The frame geometry counts the title bar, so the whole window is centred, not only
            // its contents.
            QRect r = frameGeometry();
            r.moveCenter(screen->availableGeometry().center());
            move(r.topLeft());
        }
    }
}

void FrmMain::hideEvent(QHideEvent *event)
{
    qApp->removeEventFilter(this);
    QDialog::hideEvent(event);
}

bool FrmMain::eventFilter(QObject *watched, QEvent *event)
{
    // Only key presses aimed at widgets in this window are handled; the profile editor and file
    // dialog are windows of their own, so their keys pass through.
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType() ||
        static_cast<QWidget *>(watched)->window() != this)
        return QDialog::eventFilter(watched, event);
    const auto *key = static_cast<QKeyEvent *>(event);
    // Only Shift, Ctrl, Alt and Meta count, so a key from the keypad still matches.
    const Qt::KeyboardModifiers mods = key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier |
                                                           Qt::AltModifier | Qt::MetaModifier);
    if (key->key() == Qt::Key_F1 && mods == Qt::NoModifier) {
        cmdHelp->click();
        return true;
    }
    if (key->key() == Qt::Key_Tab && mods == Qt::ControlModifier) {
        // Ctrl+Tab cycles the tabs: from Profiles, index (1 + 1) % 2 gives General.
        selectTab((TabStrip->currentIndex() + 1) % TabStrip->count());
        return true;
    }
    if (key->key() == Qt::Key_Escape && mods == Qt::NoModifier) {
        // Esc goes through Cancel and so through reject, like a click on it.
        cmdCancel->click();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
