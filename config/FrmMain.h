#pragma once

#include "config/store/ProfileValidation.h"

#include <QDialog>

#include <iterator>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class FrmMain;

// Every text FrmMain shows, in one table: captions by the objectName of their control,
// the messages it asks and shows, the file dialog's texts and the help topics.
namespace FrmMainTexts
{
enum Id : int {
    Caption,
    LblTitle,
    TabGeneral,
    TabGeneralTip,
    TabProfiles,
    TabProfilesTip,
    GroupGeneral,
    RunAtSysStartup,
    InitAuto,
    InitMinimized,
    HideWhenMinimized,
    ExitTandril,
    ChkNewMsgEvery,
    UnitSeconds,
    UnitMinutes,
    UnitHours,
    GroupLogMessages,
    ShowDialogErrors,
    UseLogFile,
    SetLogFile,
    GroupProfiles,
    ColumnName,
    ColumnType,
    TypeLocalMail,
    TypeInternetMail,
    ColumnSignIn,
    StateSignedIn,
    StateNotSignedIn,
    StateSignInNeeded,
    Add,
    Edit,
    Remove,
    OK,
    Cancel,
    Help,
    MsgInvalidValue,
    MsgInvalidLogFile,
    MsgDirectoryNotFound,
    MsgNoProfiles,
    MsgRemoveProfile,
    MsgRemoveProfileEnd,
    MsgReadError,
    MsgWriteError,
    MsgRegistryError,
    MsgHelpNotFound,
    LogFileDialogTitle,
    LogFileDialogFilter,
    TopicGeneral,
    TopicProfiles,
    Count
};

// Where a text appears: the caption (text, title or tab label) of the control named, its
// tool tip, an entry of its list (combo items, column headers) in table order, a value
// shown in it, or no control (messages, dialog texts, help topics).
enum class Kind { Caption, ToolTip, Item, Value, Other };

struct Text {
    Id id;
    Kind kind;
    const char *control;
    const char *text;
};

inline constexpr Text Table[] = {
    {Caption, Kind::Caption, "FrmMain", "Parcelon Configuration"},
    {LblTitle, Kind::Caption, "LblTitle", "Configuration"},
    {TabGeneral, Kind::Caption, "Geral", "General"},
    {TabGeneralTip, Kind::ToolTip, "Geral", "General Configuration"},
    {TabProfiles, Kind::Caption, "Perfis", "Profiles"},
    {TabProfilesTip, Kind::ToolTip, "Perfis", "Profiles Configuration"},
    {GroupGeneral, Kind::Caption, "FraGeneral", "General"},
    {RunAtSysStartup, Kind::Caption, "Chk_RunMeAtSysStartup", "&Run PCN at System Startup"},
    {InitAuto, Kind::Caption, "ChkInitAuto", "&Auto Start Messages Processing"},
    {InitMinimized, Kind::Caption, "ChkInitMinimized", "&Starts Minimized"},
    {HideWhenMinimized, Kind::Caption, "ChkHideWhenMinimized", "&Hide When Minimized"},
    {ExitTandril, Kind::Caption, "ChkExitTandril", "&Exit PCN After Messages Processing"},
    {ChkNewMsgEvery, Kind::Caption, "Chk_ChkNewMsgEvery", "&Check For New Messages Every :"},
    {UnitSeconds, Kind::Item, "CboPrcInterval", "Seconds"},
    {UnitMinutes, Kind::Item, "CboPrcInterval", "Minutes"},
    {UnitHours, Kind::Item, "CboPrcInterval", "Hours"},
    {GroupLogMessages, Kind::Caption, "FraLogMessages", "Log Messages"},
    {ShowDialogErrors, Kind::Caption, "ChkShowDialogErrors", "S&how Error Messages"},
    {UseLogFile, Kind::Caption, "ChkUseLogFile", "Save Processing Information in &Log File:"},
    {SetLogFile, Kind::Caption, "CmdSetLogFile", "..."},
    {GroupProfiles, Kind::Caption, "FraProfiles", "List of Profiles"},
    {ColumnName, Kind::Item, "LstProfiles", "     Name"},
    {ColumnType, Kind::Item, "LstProfiles", "Type"},
    {TypeLocalMail, Kind::Value, "LstProfiles", "Local Mail"},
    {TypeInternetMail, Kind::Value, "LstProfiles", "Internet Mail"},
    {ColumnSignIn, Kind::Item, "LstProfiles", "Sign-in"},
    {StateSignedIn, Kind::Value, "LstProfiles", "Signed in"},
    {StateNotSignedIn, Kind::Value, "LstProfiles", "Not signed in"},
    {StateSignInNeeded, Kind::Value, "LstProfiles", "Sign-in needed"},
    {Add, Kind::Caption, "CmdAdicionar", "&Add"},
    {Edit, Kind::Caption, "CmdEdit", "&Edit"},
    {Remove, Kind::Caption, "CmdDelete", "&Remove"},
    {OK, Kind::Caption, "cmdOK", "OK"},
    {Cancel, Kind::Caption, "cmdCancel", "Cancel"},
    {Help, Kind::Caption, "cmdHelp", "Help"},
    {MsgInvalidValue, Kind::Other, "", "Invalid value"},
    {MsgInvalidLogFile, Kind::Other, "", "Invalid Log File"},
    {MsgDirectoryNotFound, Kind::Other, "", "Directory not found: "},
    {MsgNoProfiles, Kind::Other, "", "Parcelon dont have any configured profile.\r\nContinue ?"},
    {MsgRemoveProfile, Kind::Other, "", "Are you sure you want to remove the profile: "},
    {MsgRemoveProfileEnd, Kind::Other, "", " ?"},
    {MsgReadError, Kind::Other, "", "Error reading configuration file: "},
    {MsgWriteError, Kind::Other, "", "Error writing configuration file: "},
    {MsgRegistryError, Kind::Other, "", "Error writing Registry!"},
    {MsgHelpNotFound, Kind::Other, "", "Help page not found: "},
    {LogFileDialogTitle, Kind::Other, "", "Select Log File"},
    {LogFileDialogFilter, Kind::Other, "", "Log Files (*.Log)|*.log"},
    {TopicGeneral, Kind::Other, "", "Html/ConfigGeral.htm"},
    {TopicProfiles, Kind::Other, "", "html/ConfigPerfis.htm"},
};

constexpr bool tableInOrder()
{
    for (int i = 0; i < int(std::size(Table)); ++i) {
        if (Table[i].id != i)
            return false;
    }
    return int(std::size(Table)) == Count;
}
static_assert(tableInOrder(), "one row per Id, in the order of Id");

QString text(Id id);
} // namespace FrmMainTexts

// The configuration dialog's reads and writes of GlobalConfig. They belong to the
// configuration engine's settings module and work on the dialog's General tab.
namespace MdlRegistryConfEngine
{
// Fills the General tab from GlobalConfig.
void LoadGlobalParams(FrmMain &form);
// On settings never saved: a pass every 5 minutes and a log file in the user's state
// directory, shown for the user to confirm.
void ProposeFirstSettings(FrmMain &form);
// Writes the General tab into GlobalConfig (ConfigFlag last) and sets or removes the
// start-up entry; stops at the first failed write after "Error writing Registry!".
bool SaveGlobalParams(FrmMain &form);
} // namespace MdlRegistryConfEngine

// The configuration dialog: the General tab (global settings) and the Profiles tab (the
// profiles of the profile file, edited with FrmConfigPrf). Opened by TdrConf::ShowConf.
class FrmMain : public QDialog
{
    Q_OBJECT
public:
    explicit FrmMain(QWidget *parent = nullptr);
    ~FrmMain() override;

    // The load: dialog active, nothing changed, the profile file path, the General tab,
    // LoadGlobalParams, Carregar_Profiles. False when GetProfilesConfigFile gives no path:
    // the dialog is then not to be shown.
    bool Form_Load();

    // Fills the profile list from the profile file; row i is record i + 2.
    void Carregar_Profiles();
    // Edit and Remove are enabled exactly while the list has rows.
    void RefreshCmdsProfiles();
    // Checks the General tab (called by OK); shows its own message.
    bool TesteGlobalParams();
    // The help topic of the selected tab.
    QString HelpTopic() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private slots:
    void cmdOK_Click();
    void cmdHelp_Click();
    void CmdAdicionar_Click();
    void CmdEdit_Click();
    void CmdDelete_Click();
    void CmdSetLogFile_Click();
    void Chk_ChkNewMsgEvery_Click();
    void ChkExitTandril_Click();
    void ChkUseLogFile_Click();
    void LstProfiles_ItemCheck(QTreeWidgetItem *item, int column);
    void TabStrip_Click(int index);

private:
    friend void MdlRegistryConfEngine::LoadGlobalParams(FrmMain &form);
    friend void MdlRegistryConfEngine::ProposeFirstSettings(FrmMain &form);
    bool m_newAccount = false;
    friend bool MdlRegistryConfEngine::SaveGlobalParams(FrmMain &form);

    void buildUi();
    void selectTab(int index);
    // The General tab as its controls hold it.
    ProfileValidation::GlobalParams globalParams() const;
    QString quotedPath() const;
    // The selected row of the profile list, -1 when there is none.
    int selectedRow() const;
    // After the profile editor: the list again unless it was cancelled.
    void afterEditor();

    QTabWidget *TabStrip = nullptr;
    QWidget *PageGeral = nullptr;
    QWidget *PagePerfis = nullptr;
    QLabel *LblTitle = nullptr;

    QCheckBox *Chk_RunMeAtSysStartup = nullptr;
    QCheckBox *ChkInitAuto = nullptr;
    QCheckBox *ChkInitMinimized = nullptr;
    QCheckBox *ChkHideWhenMinimized = nullptr;
    QCheckBox *ChkExitTandril = nullptr;
    QCheckBox *Chk_ChkNewMsgEvery = nullptr;
    QLineEdit *TxtPrcInterval = nullptr;
    QComboBox *CboPrcInterval = nullptr;
    QCheckBox *ChkShowDialogErrors = nullptr;
    QCheckBox *ChkUseLogFile = nullptr;
    QLineEdit *TxtLogFile = nullptr;
    QPushButton *CmdSetLogFile = nullptr;

    QTreeWidget *LstProfiles = nullptr;
    QPushButton *CmdAdicionar = nullptr;
    QPushButton *CmdEdit = nullptr;
    QPushButton *CmdDelete = nullptr;

    QPushButton *cmdOK = nullptr;
    QPushButton *cmdCancel = nullptr;
    QPushButton *cmdHelp = nullptr;

    bool m_loadingList = false;
    bool m_centred = false;
};
