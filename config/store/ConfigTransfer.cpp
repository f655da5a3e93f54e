/*
 * Moves the configuration between text and the stored settings and profile file. `Prepare` checks
 * a parsed configuration the way the dialogs do: each setting is checked alone, then all together
 * with the stored values. Each profile is checked against the editor's text limits and the record
 * size, validated, and stripped to what the editor's OK would save. The result is a Plan. `Apply`
 * writes the plan's settings, startup entry and profiles, and restores the settings file if any
 * step fails. `ExportText` goes the other way, and `ReplaceAll` writes a configuration as given.
 * `SetGlobalSettings` runs --set pairs through the same checks.
 */
#include "config/store/ConfigTransfer.h"

#include "config/store/MdlRegistry.h"
#include "config/store/MdlRegistryConfEngine.h"
#include "config/store/Mdl_FicheiroConf.h"
#include "config/store/PasswordProtection.h"
#include "config/store/PeriodSetting.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QTemporaryFile>

#include <cstdio>

namespace ConfigTransfer
{

using ProfileValidation::Issue;
using ProfileValidation::IssueKind;
using ProfileValidation::Tab;

namespace
{

// Section names as QStrings, compared with Setting::Section.
const QString GlobalConfig = QString::fromLatin1(MdlRegistry::SectionGlobalConfig);
const QString AppSettings = QString::fromLatin1(MdlRegistry::SectionAppSettings);

QString readErrorText(const QString &path)
{
    return QStringLiteral("Error reading configuration file: \"") + path + u'"';
}

QString writeErrorText(const QString &path)
{
    return QStringLiteral("Error writing configuration file: \"") + path + u'"';
}

// A refusal of the text itself (a value no dialog lets through).
bool Refuse(const IssueReporter &report, int line, Tab tab, const QString &field,
            const QString &text)
{
    // Returns false so that checks can end with `return Refuse(...)`. The line number goes to the
    // reporter with the issue.
    Issue i;
    i.Routine = QStringLiteral("import");
    i.Kind = IssueKind::Refusal;
    i.Text = text;
    i.Page = tab;
    i.Field = field;
    report(i, line);
    return false;
}

// The limits of the editor's text boxes.
struct Limit {
    const char *Field;
    // Pointer to the ProfileRecord text member whose length is checked.
    QString ProfileRecord::*Member;
    int Max;
};
// One row per text box. The field name is also used to find the text's line and tab.
const Limit Limits[] = {
    {"ProfileName", &ProfileRecord::ProfileName, 100},
    {"WinMsgProfile", &ProfileRecord::WinMsgProfile, 100},
    {"InboundDir", &ProfileRecord::InboundDir, 254},
    {"OutboundDir", &ProfileRecord::OutboundDir, 254},
    {"InboundFileType", &ProfileRecord::InboundFileType, 20},
    {"ResultFileType", &ProfileRecord::ResultFileType, 20},
    {"OutboundFileType", &ProfileRecord::OutboundFileType, 20},
    {"ProcessedFileType", &ProfileRecord::ProcessedFileType, 20},
    {"AddressSep1", &ProfileRecord::AddressSep1, 10},
    {"AddressSep2", &ProfileRecord::AddressSep2, 10},
    {"AttachmentSep1", &ProfileRecord::AttachmentSep1, 10},
    {"AttachmentSep2", &ProfileRecord::AttachmentSep2, 10},
    {"SubjectSep1", &ProfileRecord::SubjectSep1, 10},
    {"SubjectSep2", &ProfileRecord::SubjectSep2, 10},
    {"MessageSep1", &ProfileRecord::MessageSep1, 10},
    {"MessageSep2", &ProfileRecord::MessageSep2, 10},
    {"ImapFolder", &ProfileRecord::ImapFolder, 254},
    {"ImapFiledFolder", &ProfileRecord::ImapFiledFolder, 254},
};

Tab tabOf(const QString &field)
{
    // Examples: "InboundDir" gives Inbound; "AddressSep1" (contains "Sep") and "SendRecipient"
    // give Outbound; "ImapFolder" gives Profile.
    static const QSet<QString> inbound = {QStringLiteral("InboundDir"),
                                          QStringLiteral("InboundFileType"),
                                          QStringLiteral("ResultFileType")};
    if (inbound.contains(field))
        return Tab::Inbound;
    if (field.startsWith(u"Outbound") || field.startsWith(u"Processed") || field.contains(u"Sep") ||
        field.startsWith(u"Send"))
        return Tab::Outbound;
    return Tab::Profile;
}

// The length of a password in the protected form the file keeps it in.
qsizetype protectedLength(const QString &clear)
{
    // An empty password is stored empty.
    if (clear.isEmpty())
        return 0;
    // Example: "abc" gives raw 24+16+3 = 43 bytes, base64 4*((43+2)/3) = 60 characters, plus the
    // prefix length.
    const qsizetype raw = 24 + 16 + clear.toUtf8().size(); // nonce, MAC, text
    return qsizetype(qstrlen(PasswordProtection::Prefix)) + 4 * ((raw + 2) / 3);
}

// Values no dialog lets through: an unknown mail system or outbound mode, a security mode
// out of range, texts longer than their boxes, a record over the file's record size.
bool CheckRecordLimits(const ProfileText::Profile &p, const IssueReporter &report)
{
    const ProfileRecord &r = p.Record;
    // Returns true on a match, else reports the refusal (which returns false), so the checks below
    // stop at the first bad field.
    auto oneOf = [&](const char *field, qint16 value, std::initializer_list<qint16> allowed,
                     const char *what) {
        for (qint16 a : allowed) {
            if (value == a)
                return true;
        }
        const QString f = QLatin1String(field);
        return Refuse(report, p.LineOf(f), tabOf(f), f,
                      f + QStringLiteral(": expected ") + QLatin1String(what));
    };
    if (!oneOf("MailSystem", r.MailSystem, {1, 2}, "1 (Local Mail) or 2 (Internet Mail)") ||
        !oneOf("OutboundMode", r.OutboundMode, {1, 2},
               "1 (send files from directory) or 2 (information files)") ||
        !oneOf("Pop3Security", qint16(r.Pop3Security), {0, 1, 2},
               "0 (plain), 1 (STARTTLS) or 2 (TLS from the start)") ||
        !oneOf("SmtpSecurity", qint16(r.SmtpSecurity), {0, 1, 2},
               "0 (plain), 1 (STARTTLS) or 2 (TLS from the start)"))
        return false;
    for (const Limit &l : Limits) {
        if ((r.*l.Member).size() > l.Max) {
            const QString f = QLatin1String(l.Field);
            return Refuse(report, p.LineOf(f), tabOf(f), f,
                          f + QStringLiteral(": longer than %1 characters").arg(l.Max));
        }
    }
    // The password is stored scrambled; the limit applies to its clear length.
    if (Mdl_FicheiroConf::UnscrambleText(r.WinMsgPassword).size() > 100)
        return Refuse(report, p.LineOf(QStringLiteral("WinMsgPassword")), Tab::Profile,
                      QStringLiteral("WinMsgPassword"),
                      QStringLiteral("WinMsgPassword: longer than 100 characters"));
    // Measures a copy with the secrets and token key at their stored lengths. A text can then fit
    // the check here yet overflow once it is protected on disk.
    ProfileRecord stored = r;
    stored.MailPassword = QString(protectedLength(r.MailPassword), u'x');
    stored.WinMsgPassword = QString(protectedLength(r.WinMsgPassword), u'x');
    stored.OAuthClientSecret = QString(protectedLength(r.OAuthClientSecret), u'x');
    // The token store key a profile gets when it is first signed in.
    stored.OAuthTokenId = QString(32, u'x');
    // An empty encoding means the fields do not fit in RecordLength bytes.
    if (Mdl_FicheiroConf::encodeRecord(stored).isEmpty())
        return Refuse(report, p.Line, Tab::Profile, QString(),
                      QStringLiteral("the texts of profile %1 do not fit in one record of %2 "
                                     "bytes")
                          .arg(r.ProfileName)
                          .arg(Mdl_FicheiroConf::RecordLength));
    return true;
}

// The record as the editor's OK builds it: only the fields of the chosen mail system and
// outbound mode, the processed type only when files are renamed.
ProfileRecord AsSaved(const ProfileValidation::ProfileForm &form)
{
    ProfileRecord r = form.Record;
    // Local Mail (1) clears the Internet fields and resets the IMAP and OAuth fields to defaults;
    // Internet Mail clears the messaging profile and its password.
    if (r.MailSystem == 1) {
        r.SmtpServer.clear();
        r.Pop3Server.clear();
        r.MailUserName.clear();
        r.MailPassword.clear();
        r.FromName.clear();
        r.FromAddress.clear();
        r.SmtpAuthentication = 0;
        r.Pop3BeforeSmtp = 0;
        r.Pop3Port = 0;
        r.SmtpPort = 0;
        r.ServerTimeout = 0;
        r.Pop3Security = TlsMode::Plain;
        r.SmtpSecurity = TlsMode::Plain;
        r.Pop3CertificatePin.clear();
        r.SmtpCertificatePin.clear();
        const ProfileRecord defaults;
        r.InboundMailProtocol = defaults.InboundMailProtocol;
        r.ImapFolder = defaults.ImapFolder;
        r.AfterFiling = defaults.AfterFiling;
        r.ImapFiledFolder = defaults.ImapFiledFolder;
        Mdl_FicheiroConf::CopyOAuthFields(defaults, r);
    } else {
        r.WinMsgProfile.clear();
        r.WinMsgPassword.clear();
    }
    // Mode 1 drops the information-file layout; mode 2 drops the fields for sending files from a
    // directory.
    if (r.OutboundMode == 1) {
        r.AddressLine = r.AttachmentLine = r.SubjectLine = r.MessageLine = 0;
        for (QString *s : {&r.AddressSep1, &r.AddressSep2, &r.AttachmentSep1, &r.AttachmentSep2,
                           &r.SubjectSep1, &r.SubjectSep2, &r.MessageSep1, &r.MessageSep2})
            s->clear();
    } else {
        r.SendRecipient.clear();
        r.SendSubject.clear();
        r.SendMessageText.clear();
    }
    if (!form.RenameProcessedFiles)
        r.ProcessedFileType.clear();
    return r;
}

bool IsAppSetting(const QString &name)
{
    static const QSet<QString> names = {
        QStringLiteral("AppPath"), QStringLiteral("TdConsolePosLeft"),
        QStringLiteral("TdConsolePosTop"), QStringLiteral("TdConsolePosWidth"),
        QStringLiteral("TdConsolePosHeight")};
    return names.contains(name);
}

// One setting of a text or of --set: known, and in the form the dialog stores. Flags are
// brought to "1" / "0".
bool CheckSetting(ProfileText::Setting &s, const IssueReporter &report)
{
    // Only these five names are accepted in AppSettings. Any other section is checked against the
    // GlobalConfig names.
    if (s.Section == AppSettings) {
        if (IsAppSetting(s.Name))
            return true;
        return Refuse(report, s.Line, Tab::General, s.Name,
                      QStringLiteral("unknown setting %1 in [AppSettings]").arg(s.Name));
    }
    if (!GlobalSettingNames().contains(s.Name))
        return Refuse(report, s.Line, Tab::General, s.Name,
                      QStringLiteral("unknown setting %1 (known: %2)")
                          .arg(s.Name, GlobalSettingNames().join(QStringLiteral(", "))));
    if (IsFlagSetting(s.Name)) {
        const QString v = s.Value.trimmed().toLower();
        // Example: " Yes " becomes "1" and "off" becomes "0", so flags are always stored as one
        // digit.
        if (v == u"1" || v == u"true" || v == u"yes" || v == u"on") {
            s.Value = QStringLiteral("1");
        } else if (v == u"0" || v == u"false" || v == u"no" || v == u"off") {
            s.Value = QStringLiteral("0");
        } else {
            return Refuse(report, s.Line, Tab::General, s.Name,
                          s.Name + QStringLiteral(": expected 1 or 0"));
        }
        return true;
    }
    if (s.Name == u"ReplyFloorRate") {
        // Bytes a second, 0 (no floor) to 1 GB; empty restores the default (1024).
        bool ok = true;
        // The value is checked but not rewritten: " 2048 " is kept as given, and "2k" fails
        // toLongLong and is refused.
        const qint64 rate = s.Value.trimmed().isEmpty() ? 1024 : s.Value.trimmed().toLongLong(&ok);
        if (!ok || rate < 0 || rate > 1000000000)
            return Refuse(report, s.Line, Tab::General, s.Name,
                          s.Name + QStringLiteral(": expected a number of bytes a second from 0 "
                                                  "to 1000000000"));
        return true;
    }
    if (s.Name == u"SendRetryPeriod") {
        // Empty restores the default (5 days).
        if (!s.Value.trimmed().isEmpty() && PeriodSetting::Milliseconds(s.Value) < 0)
            return Refuse(report, s.Line, Tab::General, s.Name,
                          s.Name + QStringLiteral(": expected a period such as 5d, 36h, 90m or "
                                                  "30s"));
        return true;
    }
    if (s.Name == u"MaxMessageSizeMB") {
        // Megabytes, from 1 to 1048576 (1 TB); empty restores the default.
        bool ok = true;
        const qint64 mb = s.Value.trimmed().isEmpty() ? 256 : s.Value.trimmed().toLongLong(&ok);
        if (!ok || mb < 1 || mb > 1048576)
            return Refuse(report, s.Line, Tab::General, s.Name,
                          s.Name + QStringLiteral(": expected a number of megabytes from 1 to "
                                                  "1048576"));
        return true;
    }
    if (s.Name == u"AutoExit") {
        // "-1", "0", or a count of one to three digits and the unit 0, 1 or 2.
        static const QRegularExpression form(QStringLiteral("^(-1|0|[0-9]{1,3}[0-2])$"));
        if (!form.match(s.Value).hasMatch()) {
            // Reported as the General tab's interval check reports it, naming its control, rather
            // than as a refusal.
            Issue i;
            i.Routine = QStringLiteral("TesteGlobalParams");
            i.Text = QStringLiteral("Invalid value");
            i.Control = QStringLiteral("TxtPrcInterval");
            i.Page = Tab::General;
            i.Field = s.Name;
            report(i, s.Line);
            return false;
        }
    }
    // A valid AutoExit falls through to here and returns true.
    if (s.Name == u"LogFileName" && s.Value.size() > 254)
        return Refuse(report, s.Line, Tab::General, s.Name,
                      QStringLiteral("LogFileName: longer than 254 characters"));
    return true;
}

// The General tab's checks on the settings as they would be after writing these.
bool CheckGlobalParams(const QList<ProfileText::Setting> &settings, const IssueReporter &report)
{
    // When a name appears more than once, the last one is kept. The pointers refer into
    // `settings`, which outlives this call.
    QHash<QString, const ProfileText::Setting *> given;
    for (const ProfileText::Setting &s : settings) {
        if (s.Section == GlobalConfig)
            given.insert(s.Name, &s);
    }
    auto read = [&given](const QString &name) {
        const auto it = given.constFind(name);
        return it != given.constEnd() ? (*it)->Value
                                      : MdlRegistry::ReadProductValue(GlobalConfig, name);
    };
    const ProfileValidation::GlobalParams params =
        ProfileValidation::GlobalParamsFromSettings(read);
    return ProfileValidation::TesteGlobalParams(params, [&](const Issue &i) {
        const auto it = given.constFind(i.Field);
        return report(i, it != given.constEnd() ? (*it)->Line : 0);
    });
}

// The settings file as it was, to put back when a later write fails.
class SettingsBackup
{
public:
    // Reads the whole file at construction, so the backup is the state before any write of this
    // operation.
    SettingsBackup() : m_path(MdlRegistry::settingsFilePath())
    {
        QFile f(m_path);
        m_existed = f.open(QIODevice::ReadOnly);
        if (m_existed)
            m_bytes = f.readAll();
    }
    void Restore() const
    {
        // A file that did not exist is removed again.
        if (!m_existed) {
            QFile::remove(m_path);
            return;
        }
        // `QSaveFile` replaces the file only on commit, so a failed restore leaves the file as the
        // failed write left it.
        QSaveFile f(m_path);
        if (f.open(QIODevice::WriteOnly) && f.write(m_bytes) == m_bytes.size())
            f.commit();
    }

private:
    QString m_path;
    bool m_existed = false;
    QByteArray m_bytes;
};

bool WriteSettings(const QList<ProfileText::Setting> &settings, QString &error)
{
    // Stops at the first failed write; the earlier writes stay until the caller restores the
    // backup.
    for (const ProfileText::Setting &s : settings) {
        if (!MdlRegistry::WriteProductValue(s.Section, s.Name, s.Value)) {
            error = QStringLiteral("Error writing Registry!");
            return false;
        }
    }
    return true;
}

// Writes the profiles into a copy of the profile file (or a new one) and puts the copy in
// its place; the file is never seen half written.
bool WriteProfiles(const std::vector<ProfileRecord> &profiles, const QString &path, bool keepOld,
                   QString &error)
{
    // The error text is set first, so every early return carries it; it is cleared only on
    // success.
    error = writeErrorText(path);
    const QFileInfo target(path);
    if (path.isEmpty() || target.isDir())
        return false;
    // A symbolic link is followed. The target file is replaced and the link remains.
    const QString real = target.isSymLink() ? target.canonicalFilePath() : path;
    // The temporary file is in the target's directory, so the rename below stays on one file
    // system.
    QTemporaryFile tmp(QFileInfo(real).absolutePath() + QStringLiteral("/.pcn3pf-XXXXXX"));
    tmp.setAutoRemove(true);
    if (!tmp.open())
        return false;
    const QString tmpPath = tmp.fileName();
    // With keepOld, the old bytes and permissions are copied, so records not in the list survive.
    // Otherwise a new, empty profile file is made.
    if (keepOld && QFileInfo(real).isFile()) {
        QFile old(real);
        if (!old.open(QIODevice::ReadOnly))
            return false;
        const QByteArray bytes = old.readAll();
        if (old.error() != QFileDevice::NoError || tmp.write(bytes) != bytes.size() || !tmp.flush())
            return false;
        tmp.setPermissions(old.permissions());
        tmp.close();
    } else {
        tmp.close();
        if (!Mdl_FicheiroConf::CreateProfileFile(tmpPath))
            return false;
    }
    for (ProfileRecord r : profiles) {
        // Record 1 is the header, so a record number from 2 up is updated in place and any other
        // is appended.
        const bool ok = r.RecordNumber >= 2 ? Mdl_FicheiroConf::UpdateProfileRecord(tmpPath, r)
                                            : Mdl_FicheiroConf::AddProfileRecord(tmpPath, r);
        if (!ok)
            return false;
    }
    // rename(2) replaces the old file in one step.
    if (std::rename(QFile::encodeName(tmpPath).constData(), QFile::encodeName(real).constData()) !=
        0)
        return false;
    // The temporary name no longer exists after the rename, so auto-removal is turned off.
    tmp.setAutoRemove(false);
    error.clear();
    return true;
}

// The settings of a text or of --set, checked, into the plan.
bool PrepareSettings(QList<ProfileText::Setting> settings, const IssueReporter &report, Plan &plan)
{
    // Takes `settings` by value because `CheckSetting` normalises flag values in place.
    for (ProfileText::Setting &s : settings) {
        if (!CheckSetting(s, report))
            return false;
        if (s.Section == GlobalConfig && s.Name == u"RunAtSysStartup") {
            plan.SetsStartup = true;
            plan.Startup = s.Value == u"1";
        }
    }
    // The combined checks run only after every single setting has passed.
    if (!CheckGlobalParams(settings, report))
        return false;
    plan.Settings = settings;
    return true;
}

} // namespace

// This order is also the order in which `CurrentSettings` exports.
QStringList GlobalSettingNames()
{
    return {QStringLiteral("RunAtSysStartup"),  QStringLiteral("AutoInit"),
            QStringLiteral("AutoExit"),         QStringLiteral("ShowErrorMsgs"),
            QStringLiteral("InitMinimized"),    QStringLiteral("HideWhenMinimized"),
            QStringLiteral("UseLogFile"),       QStringLiteral("LogFileName"),
            QStringLiteral("ConfigFlag"),       QStringLiteral("SendmailCommand"),
            QStringLiteral("MaxMessageSizeMB"), QStringLiteral("SendRetryPeriod"),
            QStringLiteral("ReplyFloorRate")};
}

bool IsFlagSetting(const QString &name)
{
    return name == u"RunAtSysStartup" || name == u"AutoInit" || name == u"ShowErrorMsgs" ||
           name == u"InitMinimized" || name == u"HideWhenMinimized" || name == u"UseLogFile" ||
           name == u"ConfigFlag";
}

bool ReadProfiles(const QString &path, std::vector<ProfileRecord> &out, QString &error)
{
    out.clear();
    // A missing profile file is no error: there are simply no profiles.
    if (!QFileInfo(path).isFile())
        return true;
    HeaderRecord header;
    if (!Mdl_FicheiroConf::ReadProfileRecord(path, header, 1)) {
        error = readErrorText(path);
        return false;
    }
    // The header's record number is the last record; profiles are records 2 up to it.
    for (qint32 n = 2; n <= header.RecordNumber; ++n) {
        ProfileRecord r;
        if (!Mdl_FicheiroConf::ReadProfileRecord(path, r, n)) {
            error = readErrorText(path);
            return false;
        }
        out.push_back(r);
    }
    return true;
}

QList<ProfileText::Setting> CurrentSettings()
{
    QList<ProfileText::Setting> out;
    for (const QString &name : GlobalSettingNames()) {
        QString value;
        // Reads only the GlobalConfig values present in the product key; absent names are left out
        // of the export.
        if (MdlRegistry::RegReadValue(
                MdlRegistry::RegRoot::HKEY_LOCAL_MACHINE,
                QString::fromLatin1(MdlRegistry::ProductKey) + u'\\' + GlobalConfig, name, value))
            out.append(ProfileText::Setting{GlobalConfig, name, value, 0});
    }
    return out;
}

bool ExportText(const QString &profilePath, QByteArray &text, QString &error)
{
    std::vector<ProfileRecord> profiles;
    if (!ReadProfiles(profilePath, profiles, error))
        return false;
    text = ProfileText::Write(CurrentSettings(), profiles);
    return true;
}

bool Prepare(ProfileText::Configuration conf, const QString &profilePath,
             const IssueReporter &report, Plan &plan)
{
    // The plan is reset first, so a false return never leaves part of an earlier plan.
    plan = Plan();
    if (!PrepareSettings(conf.Settings, report, plan))
        return false;

    std::vector<ProfileRecord> existing;
    QString error;
    if (!ReadProfiles(profilePath, existing, error)) {
        Issue i;
        i.Routine = QStringLiteral("import");
        i.Text = error;
        report(i, 0);
        return false;
    }
    QHash<QString, qint32> inFile;
    QHash<QString, QString> tokenIds;
    // When names repeat in the file, the first record with a name is the one edited.
    for (const ProfileRecord &r : existing) {
        if (!inFile.contains(r.ProfileName)) {
            inFile.insert(r.ProfileName, r.RecordNumber);
            tokenIds.insert(r.ProfileName, r.OAuthTokenId);
        }
    }

    QSet<QString> seen;
    for (ProfileText::Profile &p : conf.Profiles) {
        ProfileRecord &r = p.Record;
        // An information-file profile that names no file type gets *.INF.
        if (r.OutboundMode == 2 && !p.Has(QStringLiteral("OutboundFileType")))
            r.OutboundFileType = QStringLiteral("*.INF");
        ProfileValidation::ProfileForm form;
        // Taken from the text before the file types are normalised.
        form.RenameProcessedFiles = !r.ProcessedFileType.trimmed().isEmpty();
        r.InboundFileType = ProfileValidation::SetFileTypeExtention(r.InboundFileType);
        r.ResultFileType = ProfileValidation::SetFileTypeExtention(r.ResultFileType);
        r.ProcessedFileType = ProfileValidation::SetFileTypeExtention(r.ProcessedFileType);
        if (!CheckRecordLimits(p, report))
            return false;
        form.Record = r;

        // A name already in the file is edited the first time it appears in the text. A later
        // profile with the same name is treated as added.
        const bool editing = inFile.contains(r.ProfileName) && !seen.contains(r.ProfileName);
        // Returns 0 for a name already taken by this text, the record number for a name in the
        // file, and -1 otherwise.
        const auto lookup = [&](const QString &name) -> qint16 {
            if (seen.contains(name))
                return 0;
            return qint16(inFile.value(name, -1));
        };
        const auto forward = [&](const Issue &i) { return report(i, p.LineOf(i.Field)); };
        if (!ProfileValidation::ValidateProfile(form,
                                                editing ? ProfileValidation::EditorMode::Editing
                                                        : ProfileValidation::EditorMode::Adding,
                                                lookup, forward))
            return false;
        seen.insert(r.ProfileName);
        ProfileRecord saved = AsSaved(form);
        // A record number of 0 makes `WriteProfiles` append the record.
        saved.RecordNumber = editing ? inFile.value(r.ProfileName) : 0;
        // The text carries no token store key: a profile replaced keeps its sign-in.
        saved.OAuthTokenId =
            editing && saved.MailSystem == 2 ? tokenIds.value(r.ProfileName) : QString();
        plan.Profiles.push_back(saved);
    }

    // OK of the configuration dialog marks the system as configured.
    plan.Settings.append(
        ProfileText::Setting{GlobalConfig, QStringLiteral("ConfigFlag"), QStringLiteral("1"), 0});
    return true;
}

bool Apply(const Plan &plan, const QString &profilePath, QString &error)
{
    // The backup covers only the settings file. The profile file is replaced in one step by
    // `WriteProfiles`, and only as the last step.
    const SettingsBackup backup;
    bool ok = WriteSettings(plan.Settings, error);
    // The startup entry is changed only after all settings were written.
    if (ok && plan.SetsStartup && !MdlRegistryConfEngine::SetStartupEntry(plan.Startup)) {
        error = QStringLiteral("Error writing Registry!");
        ok = false;
    }
    // A plan without profiles leaves the profile file untouched; `SetGlobalSettings` depends on
    // this when it passes no path.
    if (ok && !plan.Profiles.empty())
        ok = WriteProfiles(plan.Profiles, profilePath, true, error);
    if (!ok)
        backup.Restore();
    return ok;
}

bool ReplaceAll(const ProfileText::Configuration &conf, QString &error)
{
    // Writes the records and settings as given, with none of `Prepare`'s checks, into a new
    // profile file at the standard path.
    const SettingsBackup backup;
    std::vector<ProfileRecord> profiles;
    for (const ProfileText::Profile &p : conf.Profiles)
        profiles.push_back(p.Record);
    const bool ok = WriteSettings(conf.Settings, error) &&
                    WriteProfiles(profiles, Mdl_FicheiroConf::profileFilePath(), false, error);
    if (!ok)
        backup.Restore();
    return ok;
}

bool SetGlobalSettings(const QList<QPair<QString, QString>> &settings, const IssueReporter &report,
                       QString &error)
{
    QList<ProfileText::Setting> given;
    for (const auto &[name, value] : settings)
        given.append(ProfileText::Setting{GlobalConfig, name, value, int(given.size()) + 1});
    Plan plan;
    if (!PrepareSettings(given, report, plan))
        return false;
    return Apply(plan, QString(), error);
}

} // namespace ConfigTransfer
