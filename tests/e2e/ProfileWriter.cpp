// pcnprofilewriter: writes the settings and the profile file of a Parcelon configuration
// from a plain description, for the demo, the end-to-end tests and the benchmarks.
//
//   pcnprofilewriter DESCRIPTION
//
// The configuration directory is $PARCELON_CONFIG_DIR (as for every Parcelon program).
// DESCRIPTION holds sections in order:
//
//   [GlobalConfig]            values written as they stand (AutoExit=-1, UseLogFile=1 ...)
//   [Profile]                 one per profile, fields named as in the profile record
//   ProfileName=Orders
//   MailPassword=$PCN_PASSWORD_alice   a value "$NAME" is taken from the environment, so
//                                      no password has to stand in the file
//   Pop3CertificatePin=AB:CD:...       a SHA-256 fingerprint as openssl prints it
//
// Booleans accept 1/-1/true/yes; a field not given keeps its default.
#include "config/store/MdlRegistry.h"
#include "config/store/Mdl_FicheiroConf.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cstdio>
#include <functional>
#include <map>

namespace
{

// Any value other than 1, -1, true or yes (case and surrounding spaces ignored) gives false, so
// "0", "no", "false" and "2" all clear the flag.
bool ToBool(const QString &v)
{
    const QString s = v.trimmed().toLower();
    return s == QLatin1String("1") || s == QLatin1String("-1") || s == QLatin1String("true") ||
           s == QLatin1String("yes");
}

// Text that is not a number gives 0 through toInt. Values wrap to 16 bits: "65535" gives quint16
// 65535, which is qint16 -1, the same value that "true" gives. "70000" gives 4464.
qint16 ToShort(const QString &v)
{
    const QString s = v.trimmed().toLower();
    if (s == QLatin1String("true") || s == QLatin1String("yes"))
        return -1;
    // Ports above 32767 are stored as their 16-bit pattern.
    return qint16(quint16(s.toInt()));
}

// A certificate fingerprint as openssl prints it ("AB:CD:..."), or plain hex.
QByteArray ToDigest(const QString &v)
{
    // Colons are removed before hex decoding, so "AB:CD" and "ABCD" both give the two bytes 0xAB
    // 0xCD. An empty value gives an empty array.
    return QByteArray::fromHex(v.trimmed().remove(QLatin1Char(':')).toLatin1());
}

// Returns false for a key that is in neither the table nor the WinMsgPassword case, so the caller
// can report the line. Keys are matched case-sensitively against the field names as written in the
// record.
bool SetField(ProfileRecord &p, const QString &key, const QString &value)
{
    using Setter = std::function<void(ProfileRecord &, const QString &)>;
// Each macro expands to one {name, setter} pair: the stringized field name as the key, and a
// lambda that converts the text for that field's type.
#define TEXT(f)                                                                                    \
    {                                                                                              \
        QStringLiteral(#f), [](ProfileRecord &r, const QString &v) { r.f = v; }                    \
    }
#define FLAG(f)                                                                                    \
    {                                                                                              \
        QStringLiteral(#f), [](ProfileRecord &r, const QString &v) { r.f = ToBool(v); }            \
    }
#define SHORT(f)                                                                                   \
    {                                                                                              \
        QStringLiteral(#f), [](ProfileRecord &r, const QString &v) { r.f = ToShort(v); }           \
    }
// A TLS mode is given by its number (or true/yes for -1) and cast to TlsMode.
#define MODE(f)                                                                                    \
    {                                                                                              \
        QStringLiteral(#f), [](ProfileRecord &r, const QString &v) { r.f = TlsMode(ToShort(v)); }  \
    }
#define PIN(f)                                                                                     \
    {                                                                                              \
        QStringLiteral(#f), [](ProfileRecord &r, const QString &v) { r.f = ToDigest(v); }          \
    }
    // Function-local static, so the table is built on the first call and reused by every later
    // call.
    static const std::map<QString, Setter> setters = {
        FLAG(Enabled),
        TEXT(ProfileName),
        SHORT(MailSystem),
        TEXT(WinMsgProfile),
        TEXT(SmtpServer),
        TEXT(Pop3Server),
        TEXT(MailUserName),
        TEXT(MailPassword),
        TEXT(FromName),
        TEXT(FromAddress),
        SHORT(SmtpAuthentication),
        SHORT(Pop3BeforeSmtp),
        SHORT(Pop3Port),
        SHORT(SmtpPort),
        SHORT(ServerTimeout),
        FLAG(ProcessInbound),
        FLAG(ProcessOutbound),
        TEXT(InboundDir),
        FLAG(CreateAttachmentFiles),
        FLAG(CreateResultFiles),
        TEXT(InboundFileType),
        TEXT(ResultFileType),
        SHORT(OutboundMode),
        TEXT(OutboundDir),
        TEXT(OutboundFileType),
        TEXT(ProcessedFileType),
        SHORT(AddressLine),
        TEXT(AddressSep1),
        TEXT(AddressSep2),
        SHORT(AttachmentLine),
        TEXT(AttachmentSep1),
        TEXT(AttachmentSep2),
        SHORT(SubjectLine),
        TEXT(SubjectSep1),
        TEXT(SubjectSep2),
        SHORT(MessageLine),
        TEXT(MessageSep1),
        TEXT(MessageSep2),
        TEXT(SendRecipient),
        TEXT(SendSubject),
        TEXT(SendMessageText),
        FLAG(DeleteAttachmentFile),
        MODE(Pop3Security),
        MODE(SmtpSecurity),
        PIN(Pop3CertificatePin),
        PIN(SmtpCertificatePin),
    };
#undef TEXT
#undef FLAG
#undef SHORT
#undef MODE
#undef PIN
    // WinMsgPassword has no table entry because its value is stored through
    // Mdl_FicheiroConf::ScrambleText rather than as given.
    if (key == QLatin1String("WinMsgPassword")) {
        p.WinMsgPassword = Mdl_FicheiroConf::ScrambleText(value);
        return true;
    }
    const auto it = setters.find(key);
    if (it == setters.end())
        return false;
    it->second(p, value);
    return true;
}

// Returns exit status 1, so a caller can write "return Fail(...)".
int Fail(const QString &text)
{
    std::fprintf(stderr, "pcnprofilewriter: %s\n", qPrintable(text));
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // A wrong argument count exits with 2, apart from the 1 that Fail gives for every other
    // failure.
    if (argc != 2) {
        std::fputs("usage: pcnprofilewriter DESCRIPTION\n", stderr);
        return 2;
    }
    QFile in(QString::fromLocal8Bit(argv[1]));
    if (!in.open(QIODevice::ReadOnly))
        return Fail(QStringLiteral("cannot read ") + in.fileName());

    // Profiles are kept in memory and written only after the whole description has parsed, so a
    // bad line leaves the profile file untouched. Global values, however, are written as each line
    // is read.
    std::vector<ProfileRecord> profiles;
    QString section;
    int lineNo = 0;
    // The split is on '\n' alone. The trimming below removes a trailing '\r', so CRLF files parse
    // the same.
    for (const QByteArray &raw : in.readAll().split('\n')) {
        ++lineNo;
        const QString line = QString::fromUtf8(raw).trimmed();
        // Only whole lines starting with '#' are comments; a '#' after a value stays part of the
        // value.
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // Each "[Profile]" header appends a default record that receives the keys up to the next
        // header. Only Profile, GlobalConfig and AppSettings are accepted.
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            section = line.mid(1, line.size() - 2);
            if (section == QLatin1String("Profile"))
                profiles.emplace_back();
            else if (section != QLatin1String("GlobalConfig") &&
                     section != QLatin1String("AppSettings"))
                return Fail(QStringLiteral("line %1: unknown section %2").arg(lineNo).arg(section));
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // eq is -1 when there is no '=' and 0 when the key is empty; both are rejected. A key
        // before any header is rejected too, which guarantees that profiles.back() exists when a
        // Profile key is set.
        if (eq <= 0 || section.isEmpty())
            return Fail(QStringLiteral("line %1: expected KEY=VALUE inside a section").arg(lineNo));
        const QString key = line.left(eq).trimmed();
        // The value is not trimmed. "ProfileName = Orders" gives the key "ProfileName" but the
        // value " Orders" with its leading space. Flags, numbers and pins trim their input; TEXT
        // fields keep the space.
        QString value = line.mid(eq + 1);
        // A value starting with '$' is replaced whole by that environment variable, so a literal
        // value cannot start with '$'. An unset variable is an error; a variable set to empty
        // gives an empty value.
        if (value.startsWith(QLatin1Char('$'))) {
            const QByteArray name = value.mid(1).toLocal8Bit();
            if (!qEnvironmentVariableIsSet(name.constData()))
                return Fail(QStringLiteral("line %1: %2 is not set").arg(lineNo).arg(value));
            value = qEnvironmentVariable(name.constData());
        }
        // Keys of other sections go straight to the settings file, under the section's own name.
        if (section == QLatin1String("Profile")) {
            if (!SetField(profiles.back(), key, value))
                return Fail(
                    QStringLiteral("line %1: unknown profile field %2").arg(lineNo).arg(key));
        } else if (!MdlRegistry::WriteProductValue(section, key, value)) {
            return Fail(
                QStringLiteral("cannot write %1 to %2").arg(key, MdlRegistry::settingsFilePath()));
        }
    }

    const QString path = Mdl_FicheiroConf::profileFilePath();
    // The old file is removed first so that the result holds exactly this description's profiles,
    // in their order. CreateProfileFile must come before any AddProfileRecord.
    QFile::remove(path);
    if (!Mdl_FicheiroConf::CreateProfileFile(path))
        return Fail(QStringLiteral("cannot create ") + path);
    for (ProfileRecord &p : profiles) {
        if (!Mdl_FicheiroConf::AddProfileRecord(path, p))
            return Fail(QStringLiteral("cannot add profile ") + p.ProfileName);
    }
    // With no [Profile] section this prints "0 profile(s)", after still creating an empty profile
    // file.
    std::printf("%s: %d profile(s)\n", qPrintable(QFileInfo(path).absoluteFilePath()),
                int(profiles.size()));
    return 0;
}
