#pragma once

#include "config/PrfDialogSupport.h"

#include <QDialog>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTabWidget;
struct ProfileRecord;
enum class InboundProtocol : qint16;

// The profile editor. FrmMain opens it with AddProfile or EditProfile (modal) and reads
// ConfModule::EditorCancelled afterwards. The values of the three smaller dialogs live in
// PendingValues while the editor is open; OK validates everything in the established order
// and appends or rewrites the record in the profile file at ConfModule::ProfilesFilePath.
class FrmConfigPrf : public QDialog
{
    Q_OBJECT
public:
    enum Tab { TabProfile = 0, TabInbound = 1, TabOutbound = 2 };
    enum class Mode { Adding = 1, Editing = 2 };

    // The editor's own messages (the checks' come from ProfileValidation); Message() gives
    // its text with its argument in place.
    enum class Msg {
        ErrorCreatingFile, // + quoted path
        ErrorReadingFile,  // + quoted path
        ErrorWritingFile,  // + quoted path
        SelectProcessing,
        FolderNotFound, // + quoted path: the Local Mail folder to open
    };

    explicit FrmConfigPrf(QWidget *parent = nullptr);
    ~FrmConfigPrf() override;

    // Opens the editor modally for a new profile.
    void AddProfile();
    // Opens the editor modally on record n of the profile file.
    void EditProfile(qint32 n);

    // The loading halves of AddProfile and EditProfile, without showing the dialog.
    // LoadForEdit is false (after its message) when the record cannot be read.
    void LoadForAdd();
    bool LoadForEdit(qint32 n);

    Mode EditorMode() const { return m_mode; }
    qint32 EditedRecordNumber() const { return m_recordNumber; }

    // The texts that do not change, the ones that follow the choices, and the messages.
    static const QList<DialogText> &Texts();
    static QString Message(Msg msg, const QString &arg = QString());
    static QString AddCaption();
    static QString EditCaption(const QString &profileName);
    static QString HelpTopic(int tab);
    // The inbound server's label: "POP&3 Server:", or "IMAP Se&rver:" for IMAP.
    static QString InboundServerLabel(InboundProtocol protocol);

    // TXT -> "*.TXT", ".RES" -> "*.RES", "PRC." -> "*.PRC", "*.*" -> "".
    static QString SetFileTypeExtention(const QString &text);
    static QString RemoveAsterisco(const QString &text);
    static QString RemoveRightDot(const QString &text);

    // Back to the reset values (PendingValues::ResetAuxValues).
    static void ResetAuxValues();

    // The checks of OK: each runs its ProfileValidation routine on the profile as OK would
    // save it and shows what it reports; false keeps the dialog open.
    bool TesteTdrProfileName();
    bool TesteParamsMessaging();
    bool TesteParamsPop3_Smtp();
    bool TesteParamsInbound();
    bool TesteParamsOutbound();
    bool TesteInfFileContens();
    bool TesteSndOptions();

    // OK: creates the profile file when missing, validates, writes the record and closes.
    bool cmdOK_Click();
    void cmdCancel_Click();
    // Leaving without saving: a sign-in made meanwhile in the additional settings whose key
    // no saved profile carries is forgotten (nothing could reach it).
    void forgetUnsavedSignIn();

    // The buttons of the tabs.
    void CmdBrowseInbound_Click();
    void CmdBrowseOutbound_Click();
    void CmdBrowseWinMsgProfile_Click();
    void CmdOutContens_options_Click();
    void Command3_Click();
    void Command4_Click();
    void CmdWinMsging_Click();
    void cmdHelp_Click();
    // Esc: as Cancel.
    void reject() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void buildProfileTab(QWidget *page);
    void buildInboundTab(QWidget *page);
    void buildOutboundTab(QWidget *page);
    void loadInitialContents();
    void setCaption(const QString &caption);

    // Setters that run the change handler, as a click would.
    void selectMailSystem(bool localMail);
    void selectOutboundMode(bool informationFiles);
    void selectAfterProcessing(bool rename);
    void setProcessInbound(bool on);
    void setCreateResultFiles(bool on);
    void setCreateAttachmentFiles(bool on);
    void setProcessOutbound(bool on);

    // Change handlers.
    void mailSystemChosen();
    void processInboundChanged();
    void processOutboundChanged();
    void outboundModeChosen();
    void afterProcessingChosen();
    void inboundProtocolChosen();

    void buildRecord(ProfileRecord &record) const;
    // The profile as OK would save it, for the checks of ProfileValidation.
    ProfileValidation::ProfileForm form() const;
    // Shows what a check reports: its tab to the front, its box selected, the message, then
    // the contents or send options dialog when the check asks for it.
    ProfileValidation::Reporter reporter();

    Mode m_mode = Mode::Adding;
    qint32 m_recordNumber = 0;
    bool m_closingFromTitleBar = false;

    QLabel *LblProfile = nullptr;
    QTabWidget *tbsOptions = nullptr;

    QLineEdit *TxtTdrProfileName = nullptr;
    QCheckBox *ChkPrfEnabled = nullptr;
    QRadioButton *OptUseIntMail = nullptr;
    QRadioButton *OptUseWinMsg = nullptr;
    QStackedWidget *StkMailSystem = nullptr;
    QGroupBox *FrmInternetMail = nullptr;
    QLineEdit *txtSmtpServer = nullptr;
    QLineEdit *txtPop3Server = nullptr;
    QLineEdit *txtPop3SmtpUsername = nullptr;
    QLineEdit *txtPop3SmtpPws = nullptr;
    QLineEdit *txtfromname = nullptr;
    QLineEdit *txtfromaddress = nullptr;
    QPushButton *Command3 = nullptr;
    QPushButton *Command4 = nullptr;
    QGroupBox *FrmWinMsg = nullptr;
    QLineEdit *TxtWinMsgProfileName = nullptr;
    QPushButton *CmdBrowseWinMsgProfile = nullptr;
    QLineEdit *TxtWinMsgPws = nullptr;
    QPushButton *CmdWinMsging = nullptr;

    QCheckBox *chkPrcInboundMessages = nullptr;
    QLineEdit *TxtInBoundDir = nullptr;
    QPushButton *CmdBrowseInbound = nullptr;
    QCheckBox *ChkCreateInfFileForInMsgs = nullptr;
    QLineEdit *TxtFilesRES = nullptr;
    QCheckBox *ChkCreateAttchFilesInMsgs = nullptr;
    QLineEdit *TxtFilesInbound = nullptr;

    QCheckBox *chkPrcOutboundMessages = nullptr;
    QRadioButton *OptSndFilesFromDir = nullptr;
    QRadioButton *OptUseInfFiles = nullptr;
    QGroupBox *Frme_OutboundOptions = nullptr;
    QLineEdit *TxtOutBoundDir = nullptr;
    QPushButton *CmdBrowseOutbound = nullptr;
    QLineEdit *TxtFilesOutbound = nullptr;
    QPushButton *CmdOutContens_options = nullptr;
    QRadioButton *OptFlesDelete = nullptr;
    QRadioButton *OptFlesRename = nullptr;
    QLineEdit *TxtFilesRenamed = nullptr;
};
