/*
 * Runs pcnconf3's command-line mode. Run parses the arguments into one action plus its modifiers
 * (--yes, --browser, --profile and repeated --set) and checks that each modifier suits the action.
 * It refuses writing actions while the engine is processing, then hands the action to one handler.
 * Reading actions find the profile file through ProfilePathForReading, which stores no path.
 * Import and SetProfile run ConfigTransfer's Prepare before Apply, so the dialogs' checks come
 * before any write, and their questions go through Answer. Each handler returns Ok, Failed or
 * Usage; failures are printed on standard error through Fail, and results go to standard output.
 */
#include "configapp/CommandLine.h"

#include "config/store/ConfigTransfer.h"
#include "config/store/MdlRegistry.h"
#include "config/store/MdlRegistryConfEngine.h"
#include "config/store/Mdl_FicheiroConf.h"
#include "config/store/ProfileText.h"
#include "config/store/ProfileValidation.h"
#include "configapp/Launcher.h"
#include "configapp/SignIn.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#ifndef PCN_VERSION
// The text --version prints when the build does not define PCN_VERSION.
#define PCN_VERSION "unknown"
#endif

namespace CommandLine
{

namespace
{

// Exit statuses that each handler and Run return: Ok for success, Failed when the configuration
// refused or failed, and Usage for a command line that cannot be understood.
constexpr int Ok = 0;
constexpr int Failed = 1;
constexpr int Usage = 2;

// Printed unchanged by --help or -h, which return as soon as the parser reaches them, so options
// after them are not checked.
const char UsageText[] =
    "usage: pcnconf3                      open the configuration dialog\n"
    "       pcnconf3 --list               one line per profile: number, name, state, mail system,\n"
    "                                     and for OAuth 2.0 whether it is signed in\n"
    "       pcnconf3 --show PROFILE       every field of a profile (passwords are not shown)\n"
    "       pcnconf3 --export FILE        the global settings and all profiles as text\n"
    "       pcnconf3 --import FILE [--yes]\n"
    "                                     add the profiles of FILE (a profile of the same name\n"
    "                                     is replaced) and write its settings, after the checks\n"
    "                                     of the dialogs; nothing is written unless all pass\n"
    "       pcnconf3 --enable PROFILE     make a profile active\n"
    "       pcnconf3 --disable PROFILE    make a profile inactive\n"
    "       pcnconf3 --set NAME=VALUE [--set NAME=VALUE ...]\n"
    "                                     change global settings (AutoExit, UseLogFile, ...)\n"
    "       pcnconf3 --profile PROFILE --set FIELD=VALUE [--set FIELD=VALUE ...]\n"
    "                                     change fields of a profile (as --show names them)\n"
    "       pcnconf3 --sign-in PROFILE [--browser]\n"
    "                                     sign an OAuth 2.0 profile in: a code to enter on any\n"
    "                                     device, or with --browser the browser on this machine\n"
    "       pcnconf3 --sign-out PROFILE   revoke and forget the profile's sign-in\n"
    "       pcnconf3 --help | --version\n"
    "\n"
    "PROFILE is a profile name, or its number in --list. FILE may be - for standard\n"
    "input or output. A password in an imported FILE may stand as $NAME: it is taken from\n"
    "the environment variable NAME, or else read from standard input, one line each.\n"
    "--yes answers Yes to the dialogs' questions (an empty password, a missing directory).\n";

// Writes the text as UTF-8, adds no line end and does not flush; Export flushes standard output
// itself where a write error must be seen.
void Print(FILE *to, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), to);
}

// Prefixes the program name, ends the line and returns status, so a handler can write return
// Fail(...); command-line mistakes pass Usage instead of the default Failed.
int Fail(const QString &message, int status = Failed)
{
    Print(stderr, QStringLiteral("pcnconf3: ") + message + u'\n');
    return status;
}

// The boxes' line breaks (CR LF, or a lone CR in the questions) as terminal lines.
QString AsLines(const QString &text)
{
    QString t = text;
    // CR LF is replaced first: replacing lone CRs first would turn each CR LF into two line ends.
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(u'\r', u'\n');
    return t;
}

// Decides whether to prompt and whether to hide typed input; a pipe or a file on standard input
// gives false, so scripted input is read without prompts.
bool IsTerminal(FILE *f)
{
    return ::isatty(::fileno(f)) == 1;
}

// One line of standard input without its line end; false at the end of input.
bool ReadLine(QString &line, bool hidden)
{
    termios saved{};
    // Echo is turned off only for a hidden read from a terminal whose attributes could be read, so
    // the saved attributes restored below are valid whenever they are used.
    const bool quiet = hidden && IsTerminal(stdin) && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (quiet) {
        // Only ECHO is cleared; TCSAFLUSH also drops input that was typed before the prompt and
        // not yet read.
        termios t = saved;
        t.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &t);
    }
    QByteArray bytes;
    int c;
    while ((c = std::fgetc(stdin)) != EOF && c != '\n')
        bytes.append(char(c));
    // A last line without a newline still counts: end of input after some bytes gives true, end of
    // input with nothing read gives false, and an empty line ended by a newline gives true with an
    // empty string.
    const bool got = c != EOF || !bytes.isEmpty();
    if (quiet) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // With echo off the user's Enter did not show, so a newline ends the prompt line on
        // standard error.
        Print(stderr, QStringLiteral("\n"));
    }
    // Drops the CR of a CR LF line end, so such input gives the same text as input with plain LF
    // line ends.
    if (bytes.endsWith('\r'))
        bytes.chop(1);
    line = QString::fromUtf8(bytes);
    return got;
}

// Where the profile file is, without storing anything: the configured file, or the
// default one that the configuration would put in its place.
QString ProfilePathForReading()
{
    const QString configured = Mdl_FicheiroConf::profileFilePath();
    if (QFileInfo(configured).isFile())
        return configured;
    // The default is returned even when that file does not exist either.
    return MdlRegistryConfEngine::GetAppPath() + u'/' +
           QString::fromLatin1(Mdl_FicheiroConf::DefaultFileName);
}

// Fills profiles and path; on failure the reason is already printed, so callers return Failed
// without a message of their own.
bool ReadProfiles(std::vector<ProfileRecord> &profiles, QString &path)
{
    path = ProfilePathForReading();
    QString error;
    if (ConfigTransfer::ReadProfiles(path, profiles, error))
        return true;
    Fail(error);
    return false;
}

// The index of PROFILE: the first profile of exactly that name, else its number in --list.
int FindProfile(const std::vector<ProfileRecord> &profiles, const QString &which)
{
    // Names come before numbers: a profile named "2" is found by its name even when another
    // profile is number 2 in --list.
    for (size_t i = 0; i < profiles.size(); ++i) {
        if (profiles[i].ProfileName == which)
            return int(i);
    }
    bool number = false;
    const int n = which.toInt(&number);
    // Numbers count from 1, as --list prints them; with three profiles "3" gives index 2, while
    // "0", "4" or "x" give -1.
    if (number && n >= 1 && size_t(n) <= profiles.size())
        return n - 1;
    return -1;
}

// One tab-separated line per profile in file order, numbered from 1 so that the numbers match
// FindProfile.
int List()
{
    std::vector<ProfileRecord> profiles;
    QString path;
    if (!ReadProfiles(profiles, path))
        return Failed;
    int number = 1;
    for (const ProfileRecord &r : profiles) {
        // OAuth 2.0 profiles get a fifth column; password profiles keep their four.
        const QString oauth = SignIn::StateText(r);
        // The fifth column and its tab appear only when StateText is not empty; a MailSystem of 1
        // prints Local Mail and any other value Internet Mail.
        Print(stdout, QStringLiteral("%1\t%2\t%3\t%4%5\n")
                          .arg(number++)
                          .arg(r.ProfileName,
                               r.Enabled ? QStringLiteral("enabled") : QStringLiteral("disabled"),
                               r.MailSystem == 1 ? QStringLiteral("Local Mail")
                                                 : QStringLiteral("Internet Mail"),
                               oauth.isEmpty() ? QString() : u'\t' + oauth));
    }
    return Ok;
}

// The profile PROFILE names, with its number in --list and the profile file; false after
// saying why.
bool Resolve(const QString &which, ProfileRecord &record, int &number, QString &path)
{
    std::vector<ProfileRecord> profiles;
    if (!ReadProfiles(profiles, path))
        return false;
    const int i = FindProfile(profiles, which);
    if (i < 0) {
        Fail(QStringLiteral("no profile %1 in %2").arg(which, path));
        return false;
    }
    record = profiles[size_t(i)];
    // Counts from 1, as --list shows it.
    number = i + 1;
    return true;
}

int Show(const QString &which)
{
    ProfileRecord r;
    int number = 0;
    QString path;
    if (!Resolve(which, r, number, path))
        return Failed;
    // Prints the one profile through the same ProfileText::Write that the export text uses, with
    // the profile's --list number.
    Print(stdout, QString::fromUtf8(ProfileText::Write({}, {r}, number)));
    return Ok;
}

int SetEnabled(const QString &which, bool on)
{
    ProfileRecord r;
    int number = 0;
    QString path;
    if (!Resolve(which, r, number, path))
        return Failed;
    // The profile is already in the wanted state: nothing is written and the status is still Ok.
    if (r.Enabled == on)
        return Ok;
    r.Enabled = on;
    // Only this one record is rewritten, in the file that Resolve read it from.
    if (!Mdl_FicheiroConf::UpdateProfileRecord(path, r))
        return Fail(QStringLiteral("Error writing configuration file: \"") + path + u'"');
    return Ok;
}

int Export(const QString &file)
{
    QByteArray text;
    QString error;
    // Reads through ProfilePathForReading, so exporting stores no path of a profile file.
    if (!ConfigTransfer::ExportText(ProfilePathForReading(), text, error))
        return Fail(error);
    if (file == u"-") {
        Print(stdout, QString::fromUtf8(text));
        // Flushing shows a write error on standard output, such as a closed pipe, that Print does
        // not report.
        return std::fflush(stdout) == 0 ? Ok : Fail(QStringLiteral("cannot write the export"));
    }
    // An existing file may be a configuration written by hand: it is never overwritten.
    const QByteArray name = QFile::encodeName(file);
    // With O_CREAT, O_EXCL fails on any existing name, a symbolic link included; mode 0600 leaves
    // the exported text readable only by its owner.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return Fail(errno == EEXIST
                        ? QStringLiteral("%1 already exists; it is not overwritten").arg(file)
                        : QStringLiteral("cannot create %1: %2")
                              .arg(file, QString::fromLocal8Bit(std::strerror(errno))));
    QFile out;
    // AutoCloseHandle gives fd to the QFile, so the close below also closes the descriptor.
    bool ok = out.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle) &&
              out.write(text) == text.size() && out.flush();
    out.close();
    // A partly written export is deleted; the file was created by this call, so nothing that
    // existed before is removed.
    if (!ok) {
        ::unlink(name.constData());
        return Fail(QStringLiteral("cannot write %1").arg(file));
    }
    return Ok;
}

// A password whose variable is not set: one line of standard input, asked for on a
// terminal without echo.
bool PasswordFromInput(const QString &variable, const ProfileText::Profile &profile,
                       const QString &field, QString &password)
{
    // The prompt appears only on a terminal; from a pipe, each password is simply the next line of
    // standard input.
    if (IsTerminal(stdin)) {
        // A profile that has no name yet is named by its Line in the imported text.
        const QString who = profile.Record.ProfileName.isEmpty()
                                ? QStringLiteral("the profile on line %1").arg(profile.Line)
                                : QStringLiteral("profile \"%1\"").arg(profile.Record.ProfileName);
        Print(stderr, QStringLiteral("%1 for %2 ($%3): ").arg(field, who, variable));
    }
    return ReadLine(password, true);
}

// Questions: Yes with --yes, asked on a terminal, else No.
bool Answer(const QString &where, const QString &question, bool yes, bool canAsk)
{
    // The question is printed in every case, so the output shows what was decided, followed by the
    // answer or a prompt.
    Print(stderr, QStringLiteral("pcnconf3: %1: %2").arg(where, AsLines(question)));
    if (yes) {
        Print(stderr, QStringLiteral(" Yes (--yes)\n"));
        return true;
    }
    if (canAsk && IsTerminal(stdin)) {
        Print(stderr, QStringLiteral(" [y/N] "));
        QString reply;
        // Only a reply that starts with y or Y is Yes; an empty line, any other text or the end of
        // input is No.
        return ReadLine(reply, false) && reply.trimmed().startsWith(u'y', Qt::CaseInsensitive);
    }
    Print(stderr, QStringLiteral(" No (give --yes to answer Yes)\n"));
    return false;
}

int Import(const QString &file, bool yes)
{
    // When the text comes from standard input, that stream is used up by readAll, so password
    // prompts and interactive questions are turned off below.
    const bool fromInput = file == u"-";
    QByteArray text;
    if (fromInput) {
        QFile in;
        if (!in.open(stdin, QIODevice::ReadOnly))
            return Fail(QStringLiteral("cannot read standard input"));
        text = in.readAll();
    } else {
        QFile in(file);
        if (!in.open(QIODevice::ReadOnly))
            return Fail(QStringLiteral("cannot read %1: %2").arg(file, in.errorString()));
        text = in.readAll();
    }

    ProfileText::ReadOptions options;
    // The record the reader starts each new profile from.
    options.NewProfile = ProfileValidation::NewProfileRecord();
    if (!fromInput)
        options.Passwords = PasswordFromInput;
    ProfileText::Configuration conf;
    ProfileText::Error error;
    if (!ProfileText::Read(text, options, conf, error))
        return Fail(QStringLiteral("%1:%2: %3").arg(file).arg(error.Line).arg(error.Text));

    // Prepare calls this for each issue: a question returns its answer; an error is printed and
    // returns false. A line of 0 or less prints the file name alone.
    const auto report = [&](const ProfileValidation::Issue &issue, int line) {
        const QString where = line > 0 ? QStringLiteral("%1:%2").arg(file).arg(line) : file;
        if (issue.Kind == ProfileValidation::IssueKind::Question)
            return Answer(where, issue.Text, yes, !fromInput);
        Fail(where + QStringLiteral(": ") + AsLines(issue.Text));
        return false;
    };
    ConfigTransfer::Plan plan;
    // Checks the text against the profiles at the reading path; nothing has been stored yet at
    // this point.
    if (!ConfigTransfer::Prepare(conf, ProfilePathForReading(), report, plan))
        return Fail(QStringLiteral("nothing was imported"));

    // Only now may the configuration store the path of its profile file.
    const QString path = MdlRegistryConfEngine::GetProfilesConfigFile();
    // Returns Failed without printing a message of its own.
    if (path.isEmpty())
        return Failed;
    QString failure;
    if (!ConfigTransfer::Apply(plan, path, failure))
        return Fail(failure + QStringLiteral("; nothing was imported"));
    int updated = 0;
    // Records with a RecordNumber of 2 or more count as replaced and the others as added; three
    // planned profiles, one of them with RecordNumber 5, give 2 added and 1 replaced.
    for (const ProfileRecord &r : plan.Profiles)
        updated += r.RecordNumber >= 2 ? 1 : 0;
    Print(stdout, QStringLiteral("%1: %2 profile(s) added, %3 replaced; settings in %4\n")
                      .arg(path)
                      .arg(int(plan.Profiles.size()) - updated)
                      .arg(updated)
                      .arg(MdlRegistry::settingsFilePath()));
    return Ok;
}

// --profile PROFILE --set FIELD=VALUE: the profile as it is with the fields changed, checked
// and written as --import does with one profile.
int SetProfile(const QString &which, const QStringList &assignments)
{
    ProfileRecord r;
    int number = 0;
    QString path;
    if (!Resolve(which, r, number, path))
        return Failed;
    // The profile starts as it is in the file, so each field that is not named keeps its value.
    ProfileText::Profile profile{r, 0, {}};
    for (int i = 0; i < assignments.size(); ++i) {
        const QString &a = assignments[i];
        const qsizetype eq = a.indexOf(u'=');
        // eq <= 0 rejects both a missing = and an empty field name such as =x.
        if (eq <= 0)
            return Fail(QStringLiteral("--set takes FIELD=VALUE, not %1").arg(a), Usage);
        const QString field = a.left(eq).trimmed();
        // A secret on the command line is seen by every user of the machine (ps).
        if (ProfileText::IsPasswordField(field))
            return Fail(QStringLiteral("--set %1: passwords and secrets are set with --import, "
                                       "not on the command line")
                            .arg(field),
                        Usage);
        QString why;
        if (!ProfileText::SetField(profile.Record, field, a.mid(eq + 1), why))
            return Fail(QStringLiteral("--set %1: %2").arg(a, why), Usage);
        // Maps the field to its --set position counting from 1, so a report for line n names
        // assignments[n-1].
        profile.FieldLines.insert(field, i + 1);
    }
    ProfileText::Configuration conf;
    conf.Profiles.push_back(profile);
    const auto report = [&](const ProfileValidation::Issue &issue, int line) {
        if (issue.Kind == ProfileValidation::IssueKind::Question)
            return Answer(QStringLiteral("--set"), issue.Text, false, true);
        Fail(QStringLiteral("--set %1: %2")
                 .arg(line > 0 ? assignments.value(line - 1) : which, AsLines(issue.Text)));
        return false;
    };
    ConfigTransfer::Plan plan;
    // Checks and writes the same file that Resolve read the profile from.
    if (!ConfigTransfer::Prepare(conf, path, report, plan))
        return Fail(QStringLiteral("nothing was changed"));
    QString failure;
    if (!ConfigTransfer::Apply(plan, path, failure))
        return Fail(failure + QStringLiteral("; nothing was changed"));
    return Ok;
}

int Set(const QStringList &assignments)
{
    QList<QPair<QString, QString>> settings;
    for (const QString &a : assignments) {
        const qsizetype eq = a.indexOf(u'=');
        if (eq <= 0)
            return Fail(QStringLiteral("--set takes NAME=VALUE, not %1").arg(a), Usage);
        // The name is trimmed but the value is kept as typed, so NAME= sets an empty value and
        // spaces after = are kept.
        settings.append({a.left(eq).trimmed(), a.mid(eq + 1)});
    }
    const auto report = [&](const ProfileValidation::Issue &issue, int line) {
        // value() gives an empty string for a position out of range instead of failing.
        Fail(QStringLiteral("--set %1: %2").arg(assignments.value(line - 1), AsLines(issue.Text)));
        return false;
    };
    QString failure;
    if (!ConfigTransfer::SetGlobalSettings(settings, report, failure))
        return failure.isEmpty() ? Failed : Fail(failure);
    return Ok;
}

} // namespace

bool Wanted(const QStringList &arguments)
{
    // Qt's own options (-platform, -style, ...) take one dash and belong to the dialog.
    for (const QString &a : arguments) {
        // Any argument counts, even one that follows a one-dash Qt option: -style --x starts the
        // command line.
        if (a.startsWith(QStringLiteral("--")) || a == u"-h")
            return true;
    }
    return false;
}

int Run(const QStringList &arguments)
{
    QString action;
    QString value;
    QStringList assignments;
    bool yes = false;
    bool browser = false;
    QString profileOption;
    bool hasProfileOption = false;
    // Options that take a value, given either as --option=value or as the next argument.
    const QStringList withValue = {QStringLiteral("--show"),    QStringLiteral("--export"),
                                   QStringLiteral("--import"),  QStringLiteral("--enable"),
                                   QStringLiteral("--disable"), QStringLiteral("--sign-in"),
                                   QStringLiteral("--sign-out")};
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        QString arg = arguments[i];
        QString attached;
        const qsizetype eq = arg.indexOf(u'=');
        // Only two-dash options are split, and at the first =: --set=AutoExit=1 gives --set with
        // AutoExit=1. A value given to a flag, as in --yes=x, is dropped.
        if (arg.startsWith(QStringLiteral("--")) && eq > 0) {
            attached = arg.mid(eq + 1);
            arg = arg.left(eq);
        }
        const bool takesValue = withValue.contains(arg) || arg == u"--set" || arg == u"--profile";
        // Without an attached value the next argument is taken whatever it is, so --show --list
        // shows a profile named --list.
        if (takesValue && eq <= 0) {
            if (i + 1 >= arguments.size())
                return Fail(QStringLiteral("%1 needs a value (see pcnconf3 --help)").arg(arg),
                            Usage);
            attached = arguments[++i];
        }
        if (arg == u"--help" || arg == u"-h") {
            Print(stdout, QString::fromLatin1(UsageText));
            return Ok;
        }
        if (arg == u"--version") {
            Print(stdout, QStringLiteral("pcnconf3 (Parcelon) " PCN_VERSION "\n"));
            return Ok;
        }
        if (arg == u"--yes") {
            yes = true;
            continue;
        }
        if (arg == u"--browser") {
            browser = true;
            continue;
        }
        // --profile is a modifier, not an action, so it may come before or after the --set
        // options.
        if (arg == u"--profile") {
            if (hasProfileOption)
                return Fail(QStringLiteral("--profile is given twice"), Usage);
            profileOption = attached;
            hasProfileOption = true;
            continue;
        }
        if (arg == u"--set") {
            assignments << attached;
            arg = QStringLiteral("--set");
        } else if (!takesValue && arg != u"--list") {
            return Fail(QStringLiteral("unknown option %1 (see pcnconf3 --help)").arg(arguments[i]),
                        Usage);
        }
        // Only --set may repeat, each time adding one assignment; two different actions, or
        // another action given twice as in --enable A --enable B, is a usage error.
        if (!action.isEmpty() && action != arg)
            return Fail(QStringLiteral("%1 and %2 cannot be given together").arg(action, arg),
                        Usage);
        if (!action.isEmpty() && arg != u"--set")
            return Fail(QStringLiteral("%1 is given twice").arg(arg), Usage);
        action = arg;
        value = attached;
    }
    // Modifiers are checked after the loop because they may come before their action.
    if (yes && action != u"--import")
        return Fail(QStringLiteral("--yes goes with --import"), Usage);
    if (browser && action != u"--sign-in")
        return Fail(QStringLiteral("--browser goes with --sign-in"), Usage);
    if (hasProfileOption && action != u"--set")
        return Fail(QStringLiteral("--profile goes with --set"), Usage);

    // The same rule as the dialogs: nothing is written while the engine processes with the
    // settings it read at its start.
    const bool writes = action == u"--import" || action == u"--set" || action == u"--enable" ||
                        action == u"--disable";
    if (writes && ConfLauncher::EngineProcessing(QDBusConnection::sessionBus()))
        return Fail(QString::fromLatin1(ConfLauncher::EngineActiveText));

    // Each action reaches exactly one handler, and its return value is the exit status.
    if (action == u"--list")
        return List();
    if (action == u"--show")
        return Show(value);
    if (action == u"--export")
        return Export(value);
    if (action == u"--import")
        return Import(value, yes);
    if (action == u"--enable" || action == u"--disable")
        return SetEnabled(value, action == u"--enable");
    if (action == u"--set")
        return hasProfileOption ? SetProfile(profileOption, assignments) : Set(assignments);
    // Both commands work on the profile as Resolve found it; the stored token is kept apart from
    // the profile file.
    if (action == u"--sign-in" || action == u"--sign-out") {
        ProfileRecord r;
        int number = 0;
        QString path;
        if (!Resolve(value, r, number, path))
            return Failed;
        if (action == u"--sign-out")
            return SignIn::SignOut(r);
        // A first sign-in writes the profile's token key into the profile file: the same
        // rule as every other write while the engine runs.
        if (r.OAuthTokenId.isEmpty() &&
            ConfLauncher::EngineProcessing(QDBusConnection::sessionBus()))
            return Fail(QString::fromLatin1(ConfLauncher::EngineActiveText));
        // Uses the device-code flow unless --browser was given.
        return SignIn::Run(r, path, browser ? SignIn::Flow::Browser : SignIn::Flow::Device);
    }
    // Reached only when no action was given, as with an empty argument list; a modifier on its own
    // already failed its check above.
    return Fail(QStringLiteral("nothing to do (see pcnconf3 --help)"), Usage);
}

} // namespace CommandLine
