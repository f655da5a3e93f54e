#pragma once

#include "config/store/Mdl_FicheiroConf.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// The text form of a configuration: read by pcnconf3 --import and by the test tool
// pcnprofilewriter, written by pcnconf3 --export and --show.
//
//   # a comment line
//   [GlobalConfig]                 NAME=VALUE, written into that settings section
//   AutoExit=51
//   [AppSettings]
//   [Profile]                      one section per profile; fields named as in ProfileRecord
//   ProfileName=Orders
//   MailPassword=$PCN_PASSWORD_1   $NAME: the value of the environment variable NAME
//   SendMessageText="Dear customer,\nthe report is attached."
//
// An unquoted value is the rest of the line after "=", without blanks around it. A value in
// double quotes is taken literally with the escapes \\ \" \n \r \t, so it can hold blanks at
// its ends, line breaks and a leading "$". Flags read 1, -1, true, yes or 0, false, no.
// Numbers are decimal; ports 0 to 65535 (kept as the record's 16-bit pattern).
// InboundMailProtocol reads POP3 or IMAP, AfterFiling Delete, Move or Keep (any case); a
// text without them gives the values of ReadOptions::NewProfile (POP3, delete).
// WinMsgPassword is written as the clear password and kept scrambled in the record.
// MailLogOn reads Password or OAuth2, OAuthProvider Other, Microsoft365 or Google,
// OAuthSignInMethod Browser, Device or Command. OAuthClientSecret is a password: written as a
// reference. The OAuth refresh token is no field of the text: it stays in the token store.
namespace ProfileText
{

struct Setting {
    QString Section; // "GlobalConfig" or "AppSettings"
    QString Name;
    QString Value;
    int Line = 0;
};

struct Profile {
    ProfileRecord Record;
    int Line = 0;                   // line of its [Profile]
    QHash<QString, int> FieldLines; // the fields given, with their lines
    bool Has(const QString &field) const { return FieldLines.contains(field); }
    // The line of a field, or of the section when the field was not given.
    int LineOf(const QString &field) const { return FieldLines.value(field, Line); }
};

struct Configuration {
    QList<Setting> Settings;
    std::vector<Profile> Profiles;
};

struct Error {
    int Line = 0; // 0: not tied to a line
    QString Text;
};

// Asked for a password written as "$NAME" when NAME is not set in the environment:
// field is MailPassword or WinMsgPassword, profile the section read so far. False when no
// password can be had.
using PasswordSource = std::function<bool(const QString &variable, const Profile &profile,
                                          const QString &field, QString &password)>;

struct ReadOptions {
    // Every [Profile] starts as a copy of this record.
    ProfileRecord NewProfile;
    // Without one, an unset variable is an error for passwords too.
    PasswordSource Passwords;
};

// Parses text. False with the first error (its line, and what is wrong).
bool Read(const QByteArray &text, const ReadOptions &options, Configuration &out, Error &error);

// The text of settings and profiles, every profile field in record order. Passwords are
// never written: a password that is set becomes the reference PasswordVariable(field, n),
// n counting the profiles from firstNumber; one that is not set is written empty.
QByteArray Write(const QList<Setting> &settings, const std::vector<ProfileRecord> &profiles,
                 int firstNumber = 1);

// The reference a written password gets: PCN_PASSWORD_<n> for MailPassword,
// PCN_LOCALMAIL_PASSWORD_<n> for WinMsgPassword, PCN_OAUTH_SECRET_<n> for OAuthClientSecret.
QString PasswordVariable(const QString &field, int number);

// The profile fields of the text, in record order (RecordNumber is not one of them).
QStringList FieldNames();
bool IsPasswordField(const QString &field);

// Sets one profile field from its text (as a line of the text would); false with the
// reason for an unknown field or a value it does not take.
bool SetField(ProfileRecord &record, const QString &field, const QString &value, QString &why);

// Value quoting as Write does it: plain when it reads back unchanged, else in quotes.
QString QuoteValue(const QString &value);

} // namespace ProfileText
