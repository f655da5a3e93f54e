/*
 * Converts between the configuration text and ProfileRecord values plus section settings. A static
 * field table gives each profile field its text name, a Kind for how it is spelt, and a member
 * pointer held in a variant; setField and fieldText switch on the Kind and take the member pointer
 * with std::get, so an entry's Kind and member type must agree or std::get throws. Read walks the
 * lines, tracks the current section, resolves quoting and $NAME references, then sets a profile
 * field or appends a Setting. Write goes the other way and turns every set password into a $NAME
 * reference.
 */
#include "config/store/ProfileText.h"

#include <QRegularExpression>

#include <limits>
#include <variant>

namespace ProfileText
{

namespace
{

// How a field is spelt in the text.
enum class Kind {
    Text,
    Flag,      // bool: 1 / 0
    Switch,    // 16-bit -1 / 0 (SmtpAuthentication, Pop3BeforeSmtp)
    Number,    // signed 16-bit
    Port,      // 0..65535 in a 16-bit pattern
    Password,  // MailPassword: clear in the record
    Scrambled, // WinMsgPassword: scrambled in the record, clear in the text
    Mode,      // TLS mode of a server: 0 plain, 1 STARTTLS, 2 TLS from the start
    Pin,       // SHA-256 certificate pin: "AB:CD:..." as openssl prints it, or empty
    Protocol,  // inbound protocol by name: POP3, IMAP
    Action,    // action after filing by name: Delete, Move, Keep
    LogOn,     // log-on method by name: Password, OAuth2
    Provider,  // OAuth provider by name: Other, Microsoft365, Google
    SignIn     // how an OAuth profile gets tokens: Browser, Device, Command
};

using Member = std::variant<QString ProfileRecord::*, bool ProfileRecord::*,
                            qint16 ProfileRecord::*, TlsMode ProfileRecord::*,
                            QByteArray ProfileRecord::*, InboundProtocol ProfileRecord::*,
                            AfterFilingAction ProfileRecord::*, LogOnMethod ProfileRecord::*,
                            OAuth::Provider ProfileRecord::*, OAuthSignIn ProfileRecord::*>;

// The names the text gives the values of the two choices, in the order of their numbers.
const QStringList ProtocolNames = {QStringLiteral("POP3"), QStringLiteral("IMAP")};
// setChoice reads a name's index as the enum value and fieldText indexes back by that value, so
// each list must stay in the order of its enum's numbers.
const QStringList ActionNames = {QStringLiteral("Delete"), QStringLiteral("Move"),
                                 QStringLiteral("Keep")};
const QStringList LogOnNames = {QStringLiteral("Password"), QStringLiteral("OAuth2")};
const QStringList ProviderNames = {QStringLiteral("Other"), QStringLiteral("Microsoft365"),
                                   QStringLiteral("Google")};
const QStringList SignInNames = {QStringLiteral("Browser"), QStringLiteral("Device"),
                                 QStringLiteral("Command")};

// A choice given by its name (any case): the value whose number is the name's place.
template <typename Choice>
bool setChoice(Choice &out, const QStringList &names, const QString &value, QString &why)
{
    // The comparison ignores case, so "imap" and "IMAP" both give IMAP; out is written only on a
    // match.
    for (int i = 0; i < names.size(); ++i) {
        if (value.compare(names.at(i), Qt::CaseInsensitive) == 0) {
            out = Choice(i);
            return true;
        }
    }
    // Builds the reason from the list, e.g. ActionNames gives "expected Delete, Move or Keep".
    why = QStringLiteral("expected ") + QStringList(names.mid(0, names.size() - 1)).join(u", ") +
          QStringLiteral(" or ") + names.last();
    return false;
}

// Name is matched case-sensitively; Where must hold the member pointer type that setField and
// fieldText take for FieldKind.
struct Field {
    const char *Name;
    Kind FieldKind;
    Member Where;
};

// Record order; the extension block's fields last.
const std::vector<Field> &fields()
{
    using R = ProfileRecord;
    // Built once on first use; its order is the order Write emits fields and FieldNames lists
    // them.
    static const std::vector<Field> table = {
        {"Enabled", Kind::Flag, &R::Enabled},
        {"ProfileName", Kind::Text, &R::ProfileName},
        {"MailSystem", Kind::Number, &R::MailSystem},
        {"WinMsgProfile", Kind::Text, &R::WinMsgProfile},
        {"WinMsgPassword", Kind::Scrambled, &R::WinMsgPassword},
        {"SmtpServer", Kind::Text, &R::SmtpServer},
        {"Pop3Server", Kind::Text, &R::Pop3Server},
        {"MailUserName", Kind::Text, &R::MailUserName},
        {"MailPassword", Kind::Password, &R::MailPassword},
        {"FromName", Kind::Text, &R::FromName},
        {"FromAddress", Kind::Text, &R::FromAddress},
        {"SmtpAuthentication", Kind::Switch, &R::SmtpAuthentication},
        {"Pop3BeforeSmtp", Kind::Switch, &R::Pop3BeforeSmtp},
        {"Pop3Port", Kind::Port, &R::Pop3Port},
        {"SmtpPort", Kind::Port, &R::SmtpPort},
        {"ServerTimeout", Kind::Number, &R::ServerTimeout},
        {"ProcessInbound", Kind::Flag, &R::ProcessInbound},
        {"ProcessOutbound", Kind::Flag, &R::ProcessOutbound},
        {"InboundDir", Kind::Text, &R::InboundDir},
        {"CreateAttachmentFiles", Kind::Flag, &R::CreateAttachmentFiles},
        {"CreateResultFiles", Kind::Flag, &R::CreateResultFiles},
        {"InboundFileType", Kind::Text, &R::InboundFileType},
        {"ResultFileType", Kind::Text, &R::ResultFileType},
        {"OutboundMode", Kind::Number, &R::OutboundMode},
        {"OutboundDir", Kind::Text, &R::OutboundDir},
        {"OutboundFileType", Kind::Text, &R::OutboundFileType},
        {"ProcessedFileType", Kind::Text, &R::ProcessedFileType},
        {"AddressLine", Kind::Number, &R::AddressLine},
        {"AddressSep1", Kind::Text, &R::AddressSep1},
        {"AddressSep2", Kind::Text, &R::AddressSep2},
        {"AttachmentLine", Kind::Number, &R::AttachmentLine},
        {"AttachmentSep1", Kind::Text, &R::AttachmentSep1},
        {"AttachmentSep2", Kind::Text, &R::AttachmentSep2},
        {"SubjectLine", Kind::Number, &R::SubjectLine},
        {"SubjectSep1", Kind::Text, &R::SubjectSep1},
        {"SubjectSep2", Kind::Text, &R::SubjectSep2},
        {"MessageLine", Kind::Number, &R::MessageLine},
        {"MessageSep1", Kind::Text, &R::MessageSep1},
        {"MessageSep2", Kind::Text, &R::MessageSep2},
        {"SendRecipient", Kind::Text, &R::SendRecipient},
        {"SendSubject", Kind::Text, &R::SendSubject},
        {"SendMessageText", Kind::Text, &R::SendMessageText},
        {"DeleteAttachmentFile", Kind::Flag, &R::DeleteAttachmentFile},
        {"Pop3Security", Kind::Mode, &R::Pop3Security},
        {"SmtpSecurity", Kind::Mode, &R::SmtpSecurity},
        {"Pop3CertificatePin", Kind::Pin, &R::Pop3CertificatePin},
        {"SmtpCertificatePin", Kind::Pin, &R::SmtpCertificatePin},
        {"InboundMailProtocol", Kind::Protocol, &R::InboundMailProtocol},
        {"ImapFolder", Kind::Text, &R::ImapFolder},
        {"AfterFiling", Kind::Action, &R::AfterFiling},
        {"ImapFiledFolder", Kind::Text, &R::ImapFiledFolder},
        {"MailLogOn", Kind::LogOn, &R::MailLogOn},
        {"OAuthProvider", Kind::Provider, &R::OAuthProvider},
        {"OAuthSignInMethod", Kind::SignIn, &R::OAuthSignInMethod},
        {"OAuthClientId", Kind::Text, &R::OAuthClientId},
        {"OAuthClientSecret", Kind::Password, &R::OAuthClientSecret},
        {"OAuthIssuer", Kind::Text, &R::OAuthIssuer},
        {"OAuthAuthorizationUrl", Kind::Text, &R::OAuthAuthorizationUrl},
        {"OAuthTokenUrl", Kind::Text, &R::OAuthTokenUrl},
        {"OAuthDeviceUrl", Kind::Text, &R::OAuthDeviceUrl},
        {"OAuthScopes", Kind::Text, &R::OAuthScopes},
        {"OAuthTokenCommand", Kind::Text, &R::OAuthTokenCommand},
    };
    return table;
}

// Linear, case-sensitive search; the pointer is into the static table and stays valid for the
// whole run.
const Field *findField(const QString &name)
{
    for (const Field &f : fields()) {
        if (name == QLatin1String(f.Name))
            return &f;
    }
    return nullptr;
}

// Lowercasing lets "TRUE" or "Yes" through; "-1" counts as true so a written Switch reads back.
// Anything else, empty included, fails and leaves out untouched.
bool parseFlag(const QString &v, bool &out)
{
    const QString s = v.toLower();
    if (s == u"1" || s == u"-1" || s == u"true" || s == u"yes") {
        out = true;
        return true;
    }
    if (s == u"0" || s == u"false" || s == u"no") {
        out = false;
        return true;
    }
    return false;
}

// Bounds are inclusive; out is written only when the text is a base-10 int within them.
bool parseNumber(const QString &v, int min, int max, int &out)
{
    bool ok = false;
    const int n = v.toInt(&ok, 10);
    if (!ok || n < min || n > max)
        return false;
    out = n;
    return true;
}

// Stores value (as read from the text) into the record; false with the reason.
bool setField(ProfileRecord &r, const Field &f, const QString &value, QString &why)
{
    switch (f.FieldKind) {
    case Kind::Text:
    case Kind::Password:
        // A Password field is kept in the record exactly as given, in clear.
        r.*std::get<QString ProfileRecord::*>(f.Where) = value;
        return true;
    case Kind::Scrambled:
        // The text carries the clear password; the record keeps the scrambled form, which Write
        // unscrambles again.
        r.*std::get<QString ProfileRecord::*>(f.Where) = Mdl_FicheiroConf::ScrambleText(value);
        return true;
    case Kind::Flag: {
        bool b = false;
        if (!parseFlag(value, b)) {
            why = QStringLiteral("expected 1 or 0");
            return false;
        }
        r.*std::get<bool ProfileRecord::*>(f.Where) = b;
        return true;
    }
    case Kind::Switch: {
        bool b = false;
        if (!parseFlag(value, b)) {
            why = QStringLiteral("expected -1 or 0");
            return false;
        }
        // Any true spelling is stored as -1 and false as 0.
        r.*std::get<qint16 ProfileRecord::*>(f.Where) = b ? -1 : 0;
        return true;
    }
    case Kind::Number: {
        int n = 0;
        if (!parseNumber(value, std::numeric_limits<qint16>::min(),
                         std::numeric_limits<qint16>::max(), n)) {
            why = QStringLiteral("expected a number from -32768 to 32767");
            return false;
        }
        r.*std::get<qint16 ProfileRecord::*>(f.Where) = qint16(n);
        return true;
    }
    case Kind::Port: {
        int n = 0;
        if (!parseNumber(value, 0, 65535, n)) {
            why = QStringLiteral("expected a port from 0 to 65535");
            return false;
        }
        // Ports above 32767 are kept as their bit pattern: 65535 becomes qint16 -1, and fieldText
        // casts back through quint16 to print 65535.
        r.*std::get<qint16 ProfileRecord::*>(f.Where) = qint16(quint16(n));
        return true;
    }
    case Kind::Mode: {
        int n = 0;
        if (!parseNumber(value, 0, 2, n)) {
            why = QStringLiteral("expected 0, 1 or 2");
            return false;
        }
        r.*std::get<TlsMode ProfileRecord::*>(f.Where) = TlsMode(n);
        return true;
    }
    case Kind::Pin: {
        // Colons are dropped, so "AB:CD:..." becomes plain hex; an empty value gives an empty
        // digest and clears the pin.
        const QString hex = QString(value).remove(QLatin1Char(':'));
        const QByteArray digest = QByteArray::fromHex(hex.toLatin1());
        // QByteArray::fromHex skips characters that are not hex digits, so this pattern is what
        // rejects them; a non-empty pin must decode to exactly 32 bytes, i.e. 64 hex digits.
        static const QRegularExpression hexOnly(QStringLiteral("^[0-9A-Fa-f]*$"));
        if (!hexOnly.match(hex).hasMatch() || (!hex.isEmpty() && digest.size() != 32)) {
            why = QStringLiteral("expected a SHA-256 fingerprint (32 bytes in hex)");
            return false;
        }
        r.*std::get<QByteArray ProfileRecord::*>(f.Where) = digest;
        return true;
    }
    case Kind::Protocol:
        return setChoice(r.*std::get<InboundProtocol ProfileRecord::*>(f.Where), ProtocolNames,
                         value, why);
    case Kind::Action:
        return setChoice(r.*std::get<AfterFilingAction ProfileRecord::*>(f.Where), ActionNames,
                         value, why);
    case Kind::LogOn:
        return setChoice(r.*std::get<LogOnMethod ProfileRecord::*>(f.Where), LogOnNames, value,
                         why);
    case Kind::Provider:
        return setChoice(r.*std::get<OAuth::Provider ProfileRecord::*>(f.Where), ProviderNames,
                         value, why);
    case Kind::SignIn:
        return setChoice(r.*std::get<OAuthSignIn ProfileRecord::*>(f.Where), SignInNames, value,
                         why);
    }
    // Reached only for a FieldKind outside the enumerators.
    return false;
}

// The field's value as written; passwords are not handled here.
QString fieldText(const ProfileRecord &r, const Field &f)
{
    switch (f.FieldKind) {
    case Kind::Text:
    case Kind::Password:
    case Kind::Scrambled:
        // For Scrambled this is still the scrambled record text.
        return r.*std::get<QString ProfileRecord::*>(f.Where);
    case Kind::Flag:
        return (r.*std::get<bool ProfileRecord::*>(f.Where)) ? QStringLiteral("1")
                                                             : QStringLiteral("0");
    case Kind::Switch:
        // Any nonzero value prints as -1, matching what setField stores.
        return (r.*std::get<qint16 ProfileRecord::*>(f.Where)) != 0 ? QStringLiteral("-1")
                                                                    : QStringLiteral("0");
    case Kind::Number:
        return QString::number(r.*std::get<qint16 ProfileRecord::*>(f.Where));
    case Kind::Port:
        return QString::number(quint16(r.*std::get<qint16 ProfileRecord::*>(f.Where)));
    case Kind::Mode:
        return QString::number(int(r.*std::get<TlsMode ProfileRecord::*>(f.Where)));
    case Kind::Pin:
        return QString::fromLatin1(
            (r.*std::get<QByteArray ProfileRecord::*>(f.Where)).toHex(':').toUpper());
    case Kind::Protocol:
        // QStringList::value gives an empty string for a number outside the list, and Read rejects
        // an empty choice.
        return ProtocolNames.value(int(r.*std::get<InboundProtocol ProfileRecord::*>(f.Where)));
    case Kind::Action:
        return ActionNames.value(int(r.*std::get<AfterFilingAction ProfileRecord::*>(f.Where)));
    case Kind::LogOn:
        return LogOnNames.value(int(r.*std::get<LogOnMethod ProfileRecord::*>(f.Where)));
    case Kind::Provider:
        return ProviderNames.value(int(r.*std::get<OAuth::Provider ProfileRecord::*>(f.Where)));
    case Kind::SignIn:
        return SignInNames.value(int(r.*std::get<OAuthSignIn ProfileRecord::*>(f.Where)));
    }
    return QString();
}

// The caller has checked that quoted starts and ends with a double quote; only the characters
// between them are scanned. E.g. "a\"b" gives a"b and "" gives an empty string.
bool unquote(const QString &quoted, QString &out)
{
    out.clear();
    for (qsizetype i = 1; i + 1 < quoted.size(); ++i) {
        const QChar c = quoted.at(i);
        if (c == u'"')
            return false; // an inner quote must be escaped
        if (c != u'\\') {
            out += c;
            continue;
        }
        // A backslash in the last inner place would escape the closing quote.
        if (i + 2 >= quoted.size())
            return false; // the closing quote escaped
        switch (quoted.at(++i).unicode()) {
        case '\\':
            out += u'\\';
            break;
        case '"':
            out += u'"';
            break;
        case 'n':
            out += u'\n';
            break;
        case 'r':
            out += u'\r';
            break;
        case 't':
            out += u'\t';
            break;
        // Any other escape, such as \x, fails the whole value.
        default:
            return false;
        }
    }
    return true;
}

bool isVariableName(const QString &s)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return re.match(s).hasMatch();
}

// Unlike variable names, setting names may start with a digit.
bool isSettingName(const QString &s)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_]+$"));
    return re.match(s).hasMatch();
}

} // namespace

QStringList FieldNames()
{
    QStringList names;
    for (const Field &f : fields())
        names << QLatin1String(f.Name);
    return names;
}

// Both clear and scrambled password kinds count; an unknown name is not a password field.
bool IsPasswordField(const QString &field)
{
    const Field *f = findField(field);
    return f && (f->FieldKind == Kind::Password || f->FieldKind == Kind::Scrambled);
}

// The value is converted as-is: unlike Read, no unquoting or $NAME lookup happens here.
bool SetField(ProfileRecord &record, const QString &field, const QString &value, QString &why)
{
    const Field *f = findField(field);
    if (!f) {
        why = QStringLiteral("unknown profile field %1").arg(field);
        return false;
    }
    return setField(record, *f, value, why);
}

// Any field other than the two named gets the PCN_PASSWORD_ stem, e.g. ("MailPassword", 2) gives
// PCN_PASSWORD_2.
QString PasswordVariable(const QString &field, int number)
{
    const QString stem = field == u"WinMsgPassword"      ? QStringLiteral("PCN_LOCALMAIL_PASSWORD_")
                         : field == u"OAuthClientSecret" ? QStringLiteral("PCN_OAUTH_SECRET_")
                                                         : QStringLiteral("PCN_PASSWORD_");
    return stem + QString::number(number);
}

// A value stays plain when Read would give it back unchanged: no blanks at its ends, no leading
// quote or $, no control character. E.g. "Orders" stays plain while " x" becomes "\" x\""; an
// empty value stays empty.
QString QuoteValue(const QString &value)
{
    bool plain = value == value.trimmed() && !value.startsWith(u'"') && !value.startsWith(u'$');
    for (QChar c : value) {
        // Control characters force quoting; only \n, \r and \t get escapes below, other control
        // characters go inside the quotes as they are, which unquote accepts.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            plain = false;
    }
    if (plain)
        return value;
    QString q = QStringLiteral("\"");
    for (QChar c : value) {
        switch (c.unicode()) {
        case '\\':
            q += QStringLiteral("\\\\");
            break;
        case '"':
            q += QStringLiteral("\\\"");
            break;
        case '\n':
            q += QStringLiteral("\\n");
            break;
        case '\r':
            q += QStringLiteral("\\r");
            break;
        case '\t':
            q += QStringLiteral("\\t");
            break;
        default:
            q += c;
        }
    }
    return q + u'"';
}

// Everything is built in a local Configuration and moved into out only after the last line, so out
// is unchanged on error; error is written only on failure, with 1-based line numbers.
bool Read(const QByteArray &text, const ReadOptions &options, Configuration &out, Error &error)
{
    Configuration conf;
    QString section;
    int lineNo = 0;
    auto fail = [&error](int line, const QString &why) {
        error.Line = line;
        error.Text = why;
        return false;
    };
    const QList<QByteArray> lines = text.split('\n');
    for (const QByteArray &raw : lines) {
        ++lineNo;
        // Trimming also removes the \r of CRLF line ends.
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        // A header switches the current section; a [Profile] header opens a new profile each time
        // it appears, while GlobalConfig and AppSettings headers may repeat.
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            section = line.mid(1, line.size() - 2).trimmed();
            if (section == u"Profile") {
                // Each profile starts as a copy of the template, with its header line recorded.
                conf.Profiles.push_back(Profile{options.NewProfile, lineNo, {}});
                // RecordNumber is zeroed, so a number set in the template never reaches a parsed
                // profile.
                conf.Profiles.back().Record.RecordNumber = 0;
            } else if (section != u"GlobalConfig" && section != u"AppSettings") {
                return fail(lineNo, QStringLiteral("unknown section [%1]").arg(section));
            }
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        // Rejects a line with no '=' or an empty name, and any NAME=VALUE before the first header;
        // a header missing its ']' also ends up here.
        if (eq <= 0 || section.isEmpty())
            return fail(lineNo, QStringLiteral("expected NAME=VALUE inside a section"));
        // Split at the first '=', so a value may itself contain '='.
        const QString name = line.left(eq).trimmed();
        QString value = line.mid(eq + 1).trimmed();

        const Field *field = nullptr;
        if (section == u"Profile") {
            field = findField(name);
            if (!field)
                return fail(lineNo, QStringLiteral("unknown profile field %1").arg(name));
            // FieldLines holds only fields already set, so a second line for the same field fails;
            // settings sections take duplicates and keep them in order.
            if (conf.Profiles.back().Has(name))
                return fail(lineNo, QStringLiteral("%1 is given twice").arg(name));
        } else if (!isSettingName(name)) {
            return fail(lineNo, QStringLiteral("not a setting name: %1").arg(name));
        }

        // Quoting is handled first, so a quoted "$x" stays literal; a lone quote character goes to
        // the missing-quote branch.
        if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"')) {
            QString literal;
            if (!unquote(value, literal))
                return fail(lineNo, QStringLiteral("%1: bad quoting").arg(name));
            value = literal;
        } else if (value.startsWith(u'"')) {
            return fail(lineNo, QStringLiteral("%1: the closing quote is missing").arg(name));
        } else if (value.startsWith(u'$')) {
            const QString variable = value.mid(1);
            if (!isVariableName(variable))
                return fail(lineNo, QStringLiteral("%1: %2 is not a variable name (a value "
                                                   "that begins with $ must be quoted)")
                                        .arg(name, value));
            const QByteArray env = variable.toLocal8Bit();
            // A variable that is set but empty gives an empty value.
            if (qEnvironmentVariableIsSet(env.constData())) {
                value = qEnvironmentVariable(env.constData());
            } else if (field && IsPasswordField(name) && options.Passwords) {
                if (!options.Passwords(variable, conf.Profiles.back(), name, value))
                    return fail(lineNo, QStringLiteral("%1: no password for $%2 (not set in the "
                                                       "environment nor given on standard input)")
                                            .arg(name, variable));
            } else {
                return fail(lineNo, QStringLiteral("%1: $%2 is not set").arg(name, variable));
            }
        }

        if (section == u"Profile") {
            QString why;
            if (!setField(conf.Profiles.back().Record, *field, value, why))
                return fail(lineNo, QStringLiteral("%1: %2").arg(name, why));
            // The line is recorded only after the value was taken, so a rejected line does not
            // count as given.
            conf.Profiles.back().FieldLines.insert(name, lineNo);
        } else {
            // Setting values are not checked beyond their names.
            conf.Settings.append(Setting{section, name, value, lineNo});
        }
    }
    out = std::move(conf);
    return true;
}

// Write starts with a fixed comment header; each setting is written as NAME=VALUE with QuoteValue.
QByteArray Write(const QList<Setting> &settings, const std::vector<ProfileRecord> &profiles,
                 int firstNumber)
{
    QString t = QStringLiteral(
        "# Parcelon configuration. Passwords are not written: a password that is set stands\n"
        "# as $NAME, taken on import from the environment variable NAME or standard input.\n");
    QString section;
    for (const Setting &s : settings) {
        // A header is written whenever the section differs from the previous setting's, so
        // settings of one section that are not adjacent get a repeated header, which Read accepts.
        if (s.Section != section) {
            section = s.Section;
            t += QStringLiteral("\n[") + section + QStringLiteral("]\n");
        }
        t += s.Name + u'=' + QuoteValue(s.Value) + u'\n';
    }
    // number advances for every profile, with or without passwords, so references follow position:
    // with firstNumber 1 the third profile's mail password becomes $PCN_PASSWORD_3.
    int number = firstNumber;
    for (const ProfileRecord &r : profiles) {
        t += QStringLiteral("\n[Profile]\n");
        for (const Field &f : fields()) {
            const QString name = QLatin1String(f.Name);
            QString value = fieldText(r, f);
            // Unscrambled so that the emptiness test below looks at the clear password.
            if (f.FieldKind == Kind::Scrambled)
                value = Mdl_FicheiroConf::UnscrambleText(value);
            if (f.FieldKind == Kind::Password || f.FieldKind == Kind::Scrambled) {
                // A set password is written as its $reference and an unset one as an empty value,
                // which Read takes back as empty text.
                t += name + u'=' +
                     (value.isEmpty() ? QString() : u'$' + PasswordVariable(name, number)) + u'\n';
                continue;
            }
            t += name + u'=' + QuoteValue(value) + u'\n';
        }
        ++number;
    }
    // UTF-8, the encoding Read decodes each line from.
    return t.toUtf8();
}

} // namespace ProfileText
