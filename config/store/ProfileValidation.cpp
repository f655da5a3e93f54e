/*
 * Widget-free checks of a mail profile and of the General tab. Each check reports its refusal or
 * question through a caller-supplied Reporter and returns false when saving must stop.
 * ValidateProfile runs them in a fixed order: the name; then the Local Mail or Internet Mail
 * settings, chosen by MailSystem; then the inbound and outbound settings when those are on; and
 * last the rule that at least one direction be chosen. The first false ends the run. For a
 * question the Reporter's answer decides the outcome, while a refusal ignores it. File-type
 * normalising, the default record and the mapping of General tab settings to and from stored text
 * sit alongside.
 */
#include "config/store/ProfileValidation.h"

#include "config/store/AutoExitSetting.h"
#include "support/fileops/FileFunctions.h"

namespace ProfileValidation
{

namespace
{

// Upper bound for ServerTimeout in TesteMoreSettingsValues; the accepted range is 1 to 300
// inclusive.
constexpr int MaxTimeout = 300;

// Whitespace-only text counts as blank, so "  " fails the same checks as an empty field.
bool Blank(const QString &s)
{
    return s.trimmed().isEmpty();
}

// Reports a refusal; always false, so a check can end with "return Refuse(...)".
bool Refuse(const Reporter &report, const char *routine, Tab tab, const QString &control,
            const QString &field, const QString &text, FollowUp then = FollowUp::None)
{
    Issue i;
    i.Routine = QLatin1String(routine);
    i.Kind = IssueKind::Refusal;
    i.Icon = IssueIcon::Warning;
    i.Text = text;
    i.Control = control;
    i.Page = tab;
    i.Field = field;
    i.Then = then;
    // The Reporter's return value is discarded here, so a refusal fails whatever the reporter
    // answers.
    report(i);
    return false;
}

// Asks; true when the answer is Yes.
bool Ask(const Reporter &report, const char *routine, Tab tab, IssueIcon icon,
         const QString &control, const QString &field, const QString &text)
{
    Issue i;
    i.Routine = QLatin1String(routine);
    i.Kind = IssueKind::Question;
    i.Icon = icon;
    i.Text = text;
    i.Control = control;
    i.Page = tab;
    i.Field = field;
    // Unlike Refuse, the Reporter's answer is the result, so a reporter that always returns false
    // turns every question into a failure.
    return report(i);
}

// Compares what GetFileNameExtention gives for each side, ignoring case, so "*.txt" and "*.TXT"
// count as the same type.
bool SameExtension(const QString &a, const QString &b)
{
    return FileFunctions::GetFileNameExtention(a).compare(FileFunctions::GetFileNameExtention(b),
                                                          Qt::CaseInsensitive) == 0;
}

// Blank and "*.*" (after trimming) both stand for every file, so both get the same refusal text.
bool IsAnyType(const QString &type)
{
    return Blank(type) || type.trimmed() == u"*.*";
}

// The comparison ignores case, so "*.bad" is caught as well as "*.BAD".
bool IsBadType(const QString &type)
{
    return FileFunctions::GetFileNameExtention(type).compare(u"BAD", Qt::CaseInsensitive) == 0;
}

// Prefix of the refusal text; the refused pattern is appended, giving "...cannot be used: *.*".
const QString NotUsable = QStringLiteral("This type of file cannot be used: ");

// Step 1 of the inbound and outbound checks: a blank or missing directory may be kept
// when the user says so. The question's line break is a lone CR.
bool TesteDirectory(const Reporter &report, const char *routine, Tab tab, const QString &control,
                    const QString &field, const QString &dir, const QString &invalidText)
{
    // A blank directory skips the existence test and goes straight to the question built from
    // invalidText.
    if (Blank(dir))
        return Ask(report, routine, tab, IssueIcon::Question, control, field,
                   invalidText + QStringLiteral("\rContinue ?"));
    QString left = dir;
    // An existing directory passes with no question asked.
    if (FileFunctions::DirExists(left))
        return true;
    // Yes keeps a directory that does not exist; No fails the step and so the whole check.
    return Ask(report, routine, tab, IssueIcon::Question, control, field,
               QStringLiteral("Directory not found: ") + left + QStringLiteral("\rContinue ?"));
}

// One group of the information file contents: the line number and its two separators,
// checked when it is in use; unless the caller knows, a group is in use when any value is set.
bool TesteContentsGroup(const Reporter &report, std::optional<bool> used, qint16 line,
                        const QString &sep1, const QString &sep2, const char *lineField,
                        const char *lineControl, const char *sep1Field, const char *sep1Control,
                        const char *sep2Field, const char *sep2Control)
{
    // Every group refusal names this routine rather than TesteInfFileContensValues.
    const char *routine = "FrmInfFileContens";
    if (!used.value_or(line != 0 || !sep1.isEmpty() || !sep2.isEmpty()))
        return true;
    // Order is line, first separator, second separator; only the first missing one is reported.
    if (line == 0)
        return Refuse(report, routine, Tab::Outbound, QLatin1String(lineControl),
                      QLatin1String(lineField), QStringLiteral("Invalid line number"));
    if (sep1.isEmpty())
        return Refuse(report, routine, Tab::Outbound, QLatin1String(sep1Control),
                      QLatin1String(sep1Field), QStringLiteral("Invalid separator"));
    if (sep2.isEmpty())
        return Refuse(report, routine, Tab::Outbound, QLatin1String(sep2Control),
                      QLatin1String(sep2Field), QStringLiteral("Invalid separator"));
    return true;
}

} // namespace

bool TesteTdrProfileName(const ProfileForm &form, EditorMode mode, const NameLookup &lookup,
                         const Reporter &report)
{
    const char *routine = "TesteTdrProfileName";
    const QString &name = form.Record.ProfileName;
    if (Blank(name))
        return Refuse(report, routine, Tab::Profile, QStringLiteral("TxtTdrProfileName"),
                      QStringLiteral("ProfileName"), QStringLiteral("Invalid profile name"));
    // When editing, no lookup is made, so a profile keeps its own name without being refused as a
    // duplicate of itself.
    if (mode == EditorMode::Editing)
        return true;
    const qint16 found = lookup(name);
    if (found == -1)
        return true;
    // -2 fails without a second message; any other result, including 0, is a record that already
    // has this name.
    if (found == -2)
        return false;
    return Refuse(report, routine, Tab::Profile, QStringLiteral("TxtTdrProfileName"),
                  QStringLiteral("ProfileName"),
                  QStringLiteral("This profile already exists: ") + name);
}

bool TesteParamsMessaging(const ProfileForm &form, const Reporter &report)
{
    // Only MailSystem 1 needs a Local Mail profile name; any other system, or a non-blank name,
    // passes.
    if (form.Record.MailSystem != 1 || !Blank(form.Record.WinMsgProfile))
        return true;
    return Refuse(report, "TesteParamsMessaging", Tab::Profile,
                  QStringLiteral("TxtWinMsgProfileName"), QStringLiteral("WinMsgProfile"),
                  QStringLiteral("Invalid Local Mail profile name"));
}

bool TesteParamsPop3_Smtp(const ProfileForm &form, const Reporter &report)
{
    const ProfileRecord &r = form.Record;
    // MailSystem 1 is covered by TesteParamsMessaging, so this check passes it untouched.
    if (r.MailSystem == 1)
        return true;
    const char *routine = "TesteParamsPop3_Smtp";
    // Pairs a field, held by reference for this call only, with the control, field name and text
    // used when it is blank.
    struct Required {
        const QString &value;
        const char *control;
        const char *field;
        const char *text;
    };
    // Fields checked before the password question; the server label follows the inbound protocol,
    // so an IMAP profile reads "Invalid IMAP Server" for the same Pop3Server field.
    const Required before[] = {
        {r.SmtpServer, "txtSmtpServer", "SmtpServer", "Invalid SMTP Server"},
        {r.Pop3Server, "txtPop3Server", "Pop3Server",
         r.InboundMailProtocol == InboundProtocol::Imap ? "Invalid IMAP Server"
                                                        : "Invalid POP3 Server"},
        {r.MailUserName, "txtPop3SmtpUsername", "MailUserName", "Invalid UserName"},
    };
    // Checked only after the password question, so a No there stops before these are looked at.
    const Required after[] = {
        {r.FromName, "txtfromname", "FromName", "Invalid Name for User Information"},
        {r.FromAddress, "txtfromaddress", "FromAddress",
         "Invalid E-Mail Address for User Information"},
    };
    // A non-blank value yields true; a blank one is reported and yields false through Refuse.
    auto check = [&](const Required &q) {
        return !Blank(q.value) || Refuse(report, routine, Tab::Profile, QLatin1String(q.control),
                                         QLatin1String(q.field), QLatin1String(q.text));
    };
    for (const Required &q : before) {
        if (!check(q))
            return false;
    }
    // An empty password with password log-on needs a Yes; other log-on methods never ask.
    if (r.MailLogOn == LogOnMethod::Password && Blank(r.MailPassword) &&
        !Ask(report, routine, Tab::Profile, IssueIcon::Question, QStringLiteral("txtPop3SmtpPws"),
             QStringLiteral("MailPassword"), QStringLiteral("Password is empty. Continue?")))
        return false;
    for (const Required &q : after) {
        if (!check(q))
            return false;
    }
    return true;
}

bool TesteParamsInbound(const ProfileForm &form, const Reporter &report)
{
    const ProfileRecord &r = form.Record;
    const char *routine = "TesteParamsInbound";
    if (!TesteDirectory(report, routine, Tab::Inbound, QStringLiteral("TxtInBoundDir"),
                        QStringLiteral("InboundDir"), r.InboundDir,
                        QStringLiteral("Invalid Inbound directory")))
        return false;
    // Turning off both result and attachment files needs a Yes; this text breaks lines with CR LF,
    // unlike the lone CR of TesteDirectory.
    if (!r.CreateResultFiles && !r.CreateAttachmentFiles &&
        !Ask(report, routine, Tab::Inbound, IssueIcon::Warning, QString(), QString(),
             QStringLiteral("WARNING!\r\nNo files will be created for inbound messages.\r\n"
                            "Continue ?")))
        return false;
    // The result-type rules apply only when result files are created; attachment files alone need
    // no type check.
    if (!r.CreateResultFiles)
        return true;
    // A blank type gets the same "*.*" text as an explicit "*.*".
    if (IsAnyType(r.ResultFileType))
        return Refuse(report, routine, Tab::Inbound, QStringLiteral("TxtFilesRES"),
                      QStringLiteral("ResultFileType"), NotUsable + QStringLiteral("*.*"));
    // The result type must differ from the inbound type; the defaults *.RES and *.TXT pass.
    if (SameExtension(r.ResultFileType, r.InboundFileType))
        return Refuse(report, routine, Tab::Inbound, QStringLiteral("TxtFilesRES"),
                      QStringLiteral("ResultFileType"),
                      QStringLiteral("This type of file cannot be used because this is de type "
                                     "of inbound files "));
    return true;
}

bool TesteParamsOutbound(const ProfileForm &form, const Reporter &report)
{
    const ProfileRecord &r = form.Record;
    const char *routine = "TesteParamsOutbound";
    // Control and field names reused by the several refusals below.
    const QString outControl = QStringLiteral("TxtFilesOutbound");
    const QString outField = QStringLiteral("OutboundFileType");
    const QString doneControl = QStringLiteral("TxtFilesRenamed");
    const QString doneField = QStringLiteral("ProcessedFileType");
    if (!TesteDirectory(report, routine, Tab::Outbound, QStringLiteral("TxtOutBoundDir"),
                        QStringLiteral("OutboundDir"), r.OutboundDir,
                        QStringLiteral("Invalid Outbound directory")))
        return false;
    // BAD is the type the engine gives to files it could not send.
    if (IsBadType(r.OutboundFileType))
        return Refuse(report, routine, Tab::Outbound, outControl, outField,
                      NotUsable + QStringLiteral("*.BAD"));
    // Tested after BAD, so "*.BAD" gets the BAD text and a blank type the "*.*" text.
    if (IsAnyType(r.OutboundFileType))
        return Refuse(report, routine, Tab::Outbound, outControl, outField,
                      NotUsable + QStringLiteral("*.*"));
    // Without renaming, ProcessedFileType is not looked at at all.
    if (!form.RenameProcessedFiles)
        return true;
    // Here the "*.*" test runs before the BAD test, the reverse of the outbound type above.
    if (IsAnyType(r.ProcessedFileType))
        return Refuse(report, routine, Tab::Outbound, doneControl, doneField,
                      NotUsable + QStringLiteral("*.*"));
    if (IsBadType(r.ProcessedFileType))
        return Refuse(report, routine, Tab::Outbound, doneControl, doneField,
                      NotUsable + QStringLiteral("*.BAD"));
    // Renamed files must not keep the outbound extension, ignoring case; e.g. *.TXT outbound with
    // *.txt processed is refused.
    if (SameExtension(r.ProcessedFileType, r.OutboundFileType))
        return Refuse(report, routine, Tab::Outbound, doneControl, doneField,
                      QStringLiteral("This type of file cannot be used because this is de type "
                                     "of information files "));
    return true;
}

bool TesteInfFileContens(const ProfileForm &form, const Reporter &report)
{
    // A nonzero AddressLine is taken as configured; 0 refuses, names no control and sets the
    // InfFileContents follow-up.
    if (form.Record.AddressLine != 0)
        return true;
    return Refuse(
        report, "TesteInfFileContens", Tab::Outbound, QString(), QStringLiteral("AddressLine"),
        QStringLiteral("Configure the contents of information file!"), FollowUp::InfFileContents);
}

bool TesteSndOptions(const ProfileForm &form, const Reporter &report)
{
    // A blank recipient refuses with the SendOptions follow-up and names no control.
    if (!Blank(form.Record.SendRecipient))
        return true;
    return Refuse(report, "TesteSndOptions", Tab::Outbound, QString(),
                  QStringLiteral("SendRecipient"), QStringLiteral("Configure the Send Options!"),
                  FollowUp::SendOptions);
}

bool TesteInfFileContensValues(const ProfileForm &form, const Reporter &report)
{
    const ProfileRecord &r = form.Record;
    // Groups 0, 1 and 2 are subject, message and attachment; without ContentsTyped each falls back
    // to the value-based rule in TesteContentsGroup.
    auto typed = [&form](int group) -> std::optional<bool> {
        if (!form.ContentsTyped)
            return std::nullopt;
        return (*form.ContentsTyped)[group];
    };
    // The address group is always in use (true), so a 0 AddressLine or a missing address separator
    // fails here; the && chain stops at the first failing group.
    return TesteContentsGroup(report, true, r.AddressLine, r.AddressSep1, r.AddressSep2,
                              "AddressLine", "TxtAdressLin", "AddressSep1", "TxtAdress1Sep",
                              "AddressSep2", "TxtAdress2Sep") &&
           TesteContentsGroup(report, typed(0), r.SubjectLine, r.SubjectSep1, r.SubjectSep2,
                              "SubjectLine", "TxtSubjectLin", "SubjectSep1", "TxtSubject1Sep",
                              "SubjectSep2", "TxtSubject2Sep") &&
           TesteContentsGroup(report, typed(1), r.MessageLine, r.MessageSep1, r.MessageSep2,
                              "MessageLine", "TxtMsgLin", "MessageSep1", "TxtMsg1Sep",
                              "MessageSep2", "TxtMsg2Sep") &&
           TesteContentsGroup(report, typed(2), r.AttachmentLine, r.AttachmentSep1,
                              r.AttachmentSep2, "AttachmentLine", "TxtFileLin", "AttachmentSep1",
                              "TxtFile1Sep", "AttachmentSep2", "TxtFile2Sep");
}

bool TesteMoreSettingsValues(const ProfileForm &form, const Reporter &report)
{
    const ProfileRecord &r = form.Record;
    const char *routine = "FrmIntMailMoreSettings";
    // Ports are kept as 16-bit patterns: any stored value is a port from 0 to 65535, and 0
    // stands for the protocol's own port.
    if (r.ServerTimeout < 1 || r.ServerTimeout > MaxTimeout)
        return Refuse(report, routine, Tab::Profile, QStringLiteral("TxtServerTimeOut"),
                      QStringLiteral("ServerTimeout"),
                      QStringLiteral("Invalid Timeout Value: ( 0 < Timeout <= 300)"));
    // The folder checks apply only to IMAP inbound mail; other protocols skip them.
    if (r.InboundMailProtocol == InboundProtocol::Imap && !TesteImapFolders(form, report))
        return false;
    // Only OAuth2 log-on runs the OAuth checks; any other method passes here.
    return r.MailLogOn != LogOnMethod::OAuth2 || TesteOAuthSettings(form, report);
}

bool TesteOAuthSettings(const ProfileForm &form, const Reporter &report)
{
    const ProfileRecord &r = form.Record;
    const char *routine = "FrmIntMailMoreSettings";
    // With a token command only that command is required; the client ID and endpoints go
    // unchecked.
    if (r.OAuthSignInMethod == OAuthSignIn::Command)
        return !Blank(r.OAuthTokenCommand) ||
               Refuse(report, routine, Tab::Profile, QStringLiteral("TxtOAuthTokenCommand"),
                      QStringLiteral("OAuthTokenCommand"), QStringLiteral("Invalid Token Command"));
    if (Blank(r.OAuthClientId))
        return Refuse(report, routine, Tab::Profile, QStringLiteral("TxtOAuthClientId"),
                      QStringLiteral("OAuthClientId"), QStringLiteral("Invalid Client ID"));
    // A code or a secret sent in the clear could be read on the way.
    const struct {
        const QString &Value;
        const char *Control;
        const char *Field;
    } urls[] = {{r.OAuthIssuer, "TxtOAuthIssuer", "OAuthIssuer"},
                {r.OAuthAuthorizationUrl, "TxtOAuthAuthorizationUrl", "OAuthAuthorizationUrl"},
                {r.OAuthTokenUrl, "TxtOAuthTokenUrl", "OAuthTokenUrl"},
                {r.OAuthDeviceUrl, "TxtOAuthDeviceUrl", "OAuthDeviceUrl"}};
    // Blank endpoints are skipped; each set one is trimmed before isAcceptableEndpoint, and the
    // first one it rejects is reported.
    for (const auto &u : urls) {
        if (!Blank(u.Value) && !OAuth::isAcceptableEndpoint(QUrl(u.Value.trimmed())))
            return Refuse(report, routine, Tab::Profile, QLatin1String(u.Control),
                          QLatin1String(u.Field),
                          QStringLiteral("Invalid address: it must begin with https://"));
    }
    // For provider Other, at least one of issuer or token endpoint must be set; the refusal points
    // at the token endpoint box.
    if (r.OAuthProvider == OAuth::Provider::Other && Blank(r.OAuthIssuer) && Blank(r.OAuthTokenUrl))
        return Refuse(report, routine, Tab::Profile, QStringLiteral("TxtOAuthTokenUrl"),
                      QStringLiteral("OAuthTokenUrl"),
                      QStringLiteral("Give the issuer or the token endpoint of the provider"));
    return true;
}

bool SameImapFolder(const QString &a, const QString &b)
{
    // INBOX is the one name IMAP compares without regard to case (RFC 3501, 5.1).
    const QString inbox = QStringLiteral("INBOX");
    // Both names must be INBOX in some case to match loosely; e.g. "inbox" and "INBOX" match,
    // while "Archive" and "archive" do not.
    if (a.compare(inbox, Qt::CaseInsensitive) == 0 && b.compare(inbox, Qt::CaseInsensitive) == 0)
        return true;
    // Any other pair is compared exactly, case included.
    return a == b;
}

bool TesteImapFolders(const ProfileForm &form, const Reporter &report)
{
    const ProfileRecord &r = form.Record;
    // Set, and without a line break or NUL, which would end the command it is quoted in.
    auto usable = [&report](const QString &name, const char *control, const char *field,
                            const QString &invalid) {
        const char *routine = "FrmIntMailMoreSettings";
        if (Blank(name))
            return Refuse(report, routine, Tab::Profile, QLatin1String(control),
                          QLatin1String(field), invalid);
        // Only CR, LF and NUL are refused; the refusal adds the reason to the field's own text.
        if (name.contains(u'\r') || name.contains(u'\n') || name.contains(QChar(0)))
            return Refuse(report, routine, Tab::Profile, QLatin1String(control),
                          QLatin1String(field),
                          invalid + QStringLiteral(": a folder name cannot hold a line break or "
                                                   "a NUL character"));
        return true;
    };
    if (!usable(r.ImapFolder, "TxtImapFolder", "ImapFolder", QStringLiteral("Invalid IMAP Folder")))
        return false;
    // The folder for filed messages matters only when filing moves messages; other actions leave
    // it unchecked.
    if (r.AfterFiling != AfterFilingAction::MoveToFolder)
        return true;
    if (!usable(r.ImapFiledFolder, "TxtImapFiledFolder", "ImapFiledFolder",
                QStringLiteral("Invalid Folder for Filed Messages")))
        return false;
    // The folder for filed messages must not be the folder being read; SameImapFolder makes
    // "Inbox" and "INBOX" one folder.
    if (SameImapFolder(r.ImapFolder, r.ImapFiledFolder))
        return Refuse(report, "FrmIntMailMoreSettings", Tab::Profile,
                      QStringLiteral("TxtImapFiledFolder"), QStringLiteral("ImapFiledFolder"),
                      QStringLiteral("The Folder for Filed Messages must differ from the IMAP "
                                     "Folder"));
    return true;
}

bool ValidateProfile(const ProfileForm &form, EditorMode mode, const NameLookup &lookup,
                     const Reporter &report)
{
    const ProfileRecord &r = form.Record;
    if (!TesteTdrProfileName(form, mode, lookup, report))
        return false;
    // Local Mail needs only its profile name; any other system gets the server checks and then the
    // additional settings, in that order.
    if (r.MailSystem == 1) {
        if (!TesteParamsMessaging(form, report))
            return false;
    } else if (!TesteParamsPop3_Smtp(form, report) || !TesteMoreSettingsValues(form, report)) {
        return false;
    }
    if (r.ProcessInbound && !TesteParamsInbound(form, report))
        return false;
    if (r.ProcessOutbound) {
        if (!TesteParamsOutbound(form, report))
            return false;
        // OutboundMode 1 needs send options; any other mode uses an information file, whose
        // presence is checked before its group values.
        if (r.OutboundMode == 1) {
            if (!TesteSndOptions(form, report))
                return false;
        } else if (!TesteInfFileContens(form, report) || !TesteInfFileContensValues(form, report)) {
            return false;
        }
    }
    // Runs last, so with neither direction chosen this refusal comes only after the mail checks
    // have passed.
    if (!r.ProcessInbound && !r.ProcessOutbound)
        return Refuse(report, "cmdOK", Tab::Profile, QString(), QString(),
                      QStringLiteral("Please select 'Process Inbound Messages' or 'Process "
                                     "Outbound Messages'"));
    return true;
}

// Removes every '*', not just leading ones; e.g. "*.T*XT" becomes ".TXT".
QString RemoveAsterisco(const QString &text)
{
    QString s = text;
    s.remove(u'*');
    return s;
}

QString RemoveRightDot(const QString &text)
{
    QString s = text;
    // Strips every trailing dot, so "TXT.." becomes "TXT" and "..." becomes empty.
    while (s.endsWith(u'.'))
        s.chop(1);
    return s;
}

QString SetFileTypeExtention(const QString &text)
{
    // Trim, drop asterisks, drop trailing dots: " *.txt. " gives ".txt" and then "*.txt"; "txt"
    // gives "*.txt"; "*." shrinks to empty and returns empty.
    const QString s = RemoveRightDot(RemoveAsterisco(text.trimmed()));
    if (s.isEmpty())
        return QString();
    return (s.startsWith(u'.') ? QStringLiteral("*") : QStringLiteral("*.")) + s;
}

ProfileRecord NewProfileRecord()
{
    // Fields not set below keep the values of a default-constructed ProfileRecord.
    ProfileRecord r;
    r.Enabled = true;
    // MailSystem 2 is not 1, so a new profile is validated as Internet Mail with the server
    // checks.
    r.MailSystem = 2;
    r.ProcessInbound = true;
    r.ProcessOutbound = true;
    r.CreateResultFiles = true;
    r.CreateAttachmentFiles = true;
    r.ResultFileType = QStringLiteral("*.RES");
    r.InboundFileType = QStringLiteral("*.TXT");
    // OutboundMode 1 sends a new profile through TesteSndOptions instead of the information file
    // checks.
    r.OutboundMode = 1;
    r.OutboundFileType = QStringLiteral("*.TXT");
    r.Pop3Port = 110;
    r.SmtpPort = 25;
    r.ServerTimeout = 30;
    r.DeleteAttachmentFile = true;
    return r;
}

GlobalParams GlobalParamsFromSettings(const std::function<QString(const QString &name)> &read)
{
    // A setting is on only when its leading number is exactly 1; other numbers and blank text read
    // as off.
    auto flag = [&read](const char *name) {
        return AutoExitSetting::LeadingNumber(read(QLatin1String(name))) == 1;
    };
    GlobalParams p;
    p.RunAtSysStartup = flag("RunAtSysStartup");
    p.AutoInit = flag("AutoInit");
    const AutoExitSetting::Schedule schedule =
        AutoExitSetting::Parse(read(QStringLiteral("AutoExit")));
    // At most one of ExitAfterProcessing and CheckEvery is set; SinglePass leaves both false and
    // IntervalUnit at -1.
    switch (schedule.form()) {
    case AutoExitSetting::Form::ExitAfterProcessing:
        p.ExitAfterProcessing = true;
        break;
    case AutoExitSetting::Form::Interval:
        p.CheckEvery = true;
        // The count stays text; TesteGlobalParams later checks its leading number.
        p.Interval = schedule.countText;
        // A unit outside the list leaves it without a selection.
        p.IntervalUnit = schedule.unit >= 0 && schedule.unit <= 2 ? int(schedule.unit) : -1;
        break;
    case AutoExitSetting::Form::SinglePass:
        break;
    }
    p.ShowErrorMsgs = flag("ShowErrorMsgs");
    p.InitMinimized = flag("InitMinimized");
    p.HideWhenMinimized = flag("HideWhenMinimized");
    p.UseLogFile = flag("UseLogFile");
    // Trimmed so that a name of spaces counts as blank in TesteGlobalParams.
    p.LogFileName = read(QStringLiteral("LogFileName")).trimmed();
    return p;
}

QString AutoExitValue(const GlobalParams &params)
{
    // Format gets both flags, the count text and the unit, and decides which form to write.
    return AutoExitSetting::Format(params.ExitAfterProcessing, params.CheckEvery, params.Interval,
                                   params.IntervalUnit);
}

bool TesteGlobalParams(const GlobalParams &params, const Reporter &report)
{
    const char *routine = "TesteGlobalParams";
    // The interval is checked only with CheckEvery on and ExitAfterProcessing off; a leading
    // number of 0 or less, such as "0", is refused.
    if (!params.ExitAfterProcessing && params.CheckEvery &&
        AutoExitSetting::LeadingNumber(params.Interval) <= 0)
        return Refuse(report, routine, Tab::General, QStringLiteral("TxtPrcInterval"),
                      QStringLiteral("AutoExit"), QStringLiteral("Invalid value"));
    if (params.UseLogFile && Blank(params.LogFileName))
        return Refuse(report, routine, Tab::General, QStringLiteral("TxtLogFile"),
                      QStringLiteral("LogFileName"), QStringLiteral("Invalid Log File"));
    // Without a log file, the name is not looked at further.
    if (!params.UseLogFile)
        return true;
    // Only the log file's directory must exist; the file itself may be absent.
    QString dir = FileFunctions::GetPathOfFile(params.LogFileName);
    if (FileFunctions::DirExists(dir))
        return true;
    return Refuse(report, routine, Tab::General, QStringLiteral("TxtLogFile"),
                  QStringLiteral("LogFileName"),
                  QStringLiteral("Directory not found: \"") + dir + u'"');
}

} // namespace ProfileValidation
