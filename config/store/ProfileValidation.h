#pragma once

#include "config/store/Mdl_FicheiroConf.h"

#include <QString>

#include <array>
#include <functional>
#include <optional>

// The checks of the configuration dialogs, free of widgets, so that the dialogs and the
// command line (pcnconf3 --import, --set) refuse the same things with the same messages.
// Each Teste... routine reports its failure (or asks its question) through a Reporter and
// returns false when the value may not be saved. The dialog's reporter brings the tab to
// the front, selects and focuses the control, shows the box (title "Parcelon") and, for a
// follow-up, opens the dialog named; a command line prints the text.
namespace ProfileValidation
{

enum class Tab { Profile, Inbound, Outbound, General };

// Refusal: a warning with OK; the check fails. Question: Yes and No; No makes it fail.
enum class IssueKind { Refusal, Question };
enum class IssueIcon { Warning, Question };
// What the editor opens after showing a refusal.
enum class FollowUp { None, InfFileContents, SendOptions };

struct Issue {
    QString Routine; // the check that raised it ("TesteParamsInbound")
    IssueKind Kind = IssueKind::Refusal;
    IssueIcon Icon = IssueIcon::Warning;
    QString Text;    // the message exactly as shown; line breaks as the box gets them
    QString Control; // objectName of the control to select and focus; empty for none
    Tab Page = Tab::Profile;
    QString Field; // the record field or setting concerned; empty for none
    FollowUp Then = FollowUp::None;
};

// Shows a refusal (its result is not used) or asks a question (true = Yes).
using Reporter = std::function<bool(const Issue &)>;

// What the profile editor holds when OK is pressed: the record built from its controls
// and pending values as OK builds it, and the after-processing choice, which the record
// alone cannot tell when the rename type box is blank.
struct ProfileForm {
    ProfileRecord Record;
    bool RenameProcessedFiles = false; // OptFlesRename selected; its type in ProcessedFileType
    // The optional groups of the information file contents (subject, message text,
    // attachment) holding any text in the contents dialog: such a group is checked even when
    // its line reads 0 ("ab" is no line number). Unset for stored values, where a group is in
    // use when its line or a separator is set.
    std::optional<std::array<bool, 3>> ContentsTyped;
};

enum class EditorMode { Adding = 1, Editing = 2 };

// The record number of the profile named exactly name; -1 when there is none; -2 when the
// profile file could not be read (already reported).
using NameLookup = std::function<qint16(const QString &name)>;

// The editor's OK, steps 2 to 6, in order; stops at the first check that fails. Also holds
// the checks of the three auxiliary dialogs on the values they hand over, which pass for
// anything those dialogs let through (an imported profile never went through them).
bool ValidateProfile(const ProfileForm &form, EditorMode mode, const NameLookup &lookup,
                     const Reporter &report);

bool TesteTdrProfileName(const ProfileForm &form, EditorMode mode, const NameLookup &lookup,
                         const Reporter &report);
bool TesteParamsMessaging(const ProfileForm &form, const Reporter &report);
bool TesteParamsPop3_Smtp(const ProfileForm &form, const Reporter &report);
bool TesteParamsInbound(const ProfileForm &form, const Reporter &report);
bool TesteParamsOutbound(const ProfileForm &form, const Reporter &report);
bool TesteInfFileContens(const ProfileForm &form, const Reporter &report);
bool TesteSndOptions(const ProfileForm &form, const Reporter &report);
// The OK checks of "Information Files Contents" ("Invalid line number", "Invalid
// separator") and "Internet Mail Additional Settings" ("Invalid Tcp Port", "Invalid
// Timeout Value: ( 0 < Timeout <= 300)") on record values; a stored port of 0 stands for
// the protocol's own port and passes.
bool TesteInfFileContensValues(const ProfileForm &form, const Reporter &report);
bool TesteMoreSettingsValues(const ProfileForm &form, const Reporter &report);
// Of an OAuth 2.0 profile (part of TesteMoreSettingsValues): a token command when tokens come
// from one, else a client ID, every endpoint given https, and for "Other" an issuer or a token
// endpoint.
bool TesteOAuthSettings(const ProfileForm &form, const Reporter &report);
// Of an IMAP profile (part of TesteMoreSettingsValues): the folder read is set, and with
// "move" the folder for filed messages is set and is another one; neither name holds CR,
// LF or NUL. "Invalid IMAP Folder", "Invalid Folder for Filed Messages", ...
bool TesteImapFolders(const ProfileForm &form, const Reporter &report);
// Whether two folder names name the same folder (INBOX in any case is one).
bool SameImapFolder(const QString &a, const QString &b);

// A file type box on losing the focus: blanks, every "*" and trailing dots removed, then
// "*." (or "*" before a leading dot) put in front; empty stays empty.
QString SetFileTypeExtention(const QString &text);
QString RemoveAsterisco(const QString &text);
QString RemoveRightDot(const QString &text);

// A profile as the editor's Add starts it: active, Internet Mail, inbound and outbound
// processing with result and attachment files, send files from directory, files deleted
// after sending, ports 110 and 25, time-out 30, attachment files deleted.
ProfileRecord NewProfileRecord();

// The General tab, as its controls hold it.
struct GlobalParams {
    bool RunAtSysStartup = false;     // Chk_RunMeAtSysStartup
    bool AutoInit = false;            // ChkInitAuto
    bool ExitAfterProcessing = false; // ChkExitTandril
    bool CheckEvery = false;          // Chk_ChkNewMsgEvery
    QString Interval;                 // TxtPrcInterval
    int IntervalUnit = -1;            // CboPrcInterval: 0 seconds, 1 minutes, 2 hours, -1 none
    bool ShowErrorMsgs = false;       // ChkShowDialogErrors
    bool InitMinimized = false;       // ChkInitMinimized
    bool HideWhenMinimized = false;   // ChkHideWhenMinimized
    bool UseLogFile = false;          // ChkUseLogFile
    QString LogFileName;              // TxtLogFile
};

// The General tab as LoadGlobalParams fills it from the GlobalConfig values that read
// gives (absent values as the empty text).
GlobalParams GlobalParamsFromSettings(const std::function<QString(const QString &name)> &read);
// The AutoExit value SaveGlobalParams writes for the tab: "-1", "0", or count and unit.
QString AutoExitValue(const GlobalParams &params);

// OK of the General tab: "Invalid value", "Invalid Log File", "Directory not found: "dir"".
bool TesteGlobalParams(const GlobalParams &params, const Reporter &report);

} // namespace ProfileValidation
