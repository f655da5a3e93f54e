#pragma once

#include "config/store/ProfileText.h"
#include "config/store/ProfileValidation.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// Moving a whole configuration between the store and its text form (ProfileText): the
// export, and the import in two steps: Prepare checks everything and builds the records
// the way the dialogs save them, Apply writes them, so that nothing is written unless
// everything is valid.
namespace ConfigTransfer
{

// The GlobalConfig settings a text may carry, in the order an export writes them.
// ProfilesConfigFile is not among them: it names a file of this machine and is kept by the
// configuration itself.
QStringList GlobalSettingNames();
// Those that are flags ("1" on, "0" off).
bool IsFlagSetting(const QString &name);

// Every profile of the profile file at path, in file order; a missing file has none.
// False with "Error reading configuration file: "path"".
bool ReadProfiles(const QString &path, std::vector<ProfileRecord> &out, QString &error);

// The set GlobalConfig settings, in GlobalSettingNames order.
QList<ProfileText::Setting> CurrentSettings();

// The export: the set global settings and every profile (passwords as references).
bool ExportText(const QString &profilePath, QByteArray &text, QString &error);

// A problem found by Prepare, with the line of the text it concerns.
using IssueReporter = std::function<bool(const ProfileValidation::Issue &issue, int line)>;

struct Plan {
    QList<ProfileText::Setting> Settings;
    // RecordNumber: the slot of the profile of the same name to rewrite, or 0 to append.
    std::vector<ProfileRecord> Profiles;
    // Whether the start-up entry is to be set (RunAtSysStartup given).
    bool SetsStartup = false;
    bool Startup = false;
};

// Checks a configuration read with ProfileText::Read against the rules of the dialogs, as
// if each profile were entered in the editor (Add, or Edit when the profile file at
// profilePath has a profile of that name) and the General tab confirmed with OK, and
// against what the text boxes would let through. Questions go to report (true = Yes).
// The three file types are normalised as their boxes do; a profile with information files
// and no OutboundFileType gets "*.INF". False after the first refusal or No.
bool Prepare(ProfileText::Configuration conf, const QString &profilePath,
             const IssueReporter &report, Plan &plan);

// Writes a checked plan: the settings (then ConfigFlag "1" and the start-up entry, as OK
// of the dialog does), then the profiles into a copy of the profile file that replaces it
// at the end. On failure the settings written are restored, the profile file is left as
// it was, and error holds the message.
bool Apply(const Plan &plan, const QString &profilePath, QString &error);

// Writes a configuration as it stands, without checks, into a fresh profile file at the
// path the settings name after writing them: for tests and demonstrations.
bool ReplaceAll(const ProfileText::Configuration &conf, QString &error);

// --set NAME=VALUE: checks GlobalConfig settings as Prepare would, with the General tab's
// checks on the settings as they would then be, and writes them (RunAtSysStartup with the
// start-up entry). Refusals go to report (line = the setting's place in the list, from 1);
// a failed write leaves the settings as they were, with the message in error.
bool SetGlobalSettings(const QList<QPair<QString, QString>> &settings, const IssueReporter &report,
                       QString &error);

} // namespace ConfigTransfer
