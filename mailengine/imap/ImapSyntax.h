#pragma once

#include "mailengine/imap/ImapFramer.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QSet>
#include <QString>

// The pieces of IMAP syntax the client writes and reads (RFC 3501 section 9): pure
// functions over bytes, so that each can be tested alone.

namespace imap
{

// ---- writing ---------------------------------------------------------------------------

// mailbox names travel in modified UTF-7 (RFC 3501 5.1.3): printable US-ASCII as it is
// ("&" as "&-"), everything else as "&" modified-BASE64(UTF-16BE) "-".
[[nodiscard]] QByteArray encodeMailboxName(const QString &name);

// A command's text, split where a synchronising literal must wait for the server's "+".
// Strings go quoted ("\"" and "\\" escaped) when they are 7-bit without CR, LF or NUL, else
// as a literal; with LITERAL+ (RFC 7888) the literal does not wait.
class CommandBuilder
{
public:
    explicit CommandBuilder(QByteArrayView start, bool nonSynchronisingLiterals = false);
    CommandBuilder &atom(QByteArrayView text);   // " " + text as it is
    CommandBuilder &string(QByteArrayView text); // " " + quoted string or literal
    // The pieces to send, each after the server's "+" to the one before; the last one ends
    // in CR LF. False (nothing to send) when a string held a NUL, which IMAP cannot carry.
    [[nodiscard]] bool finish(QList<QByteArray> &pieces);

private:
    QList<QByteArray> m_pieces;
    bool m_nonSync;
    bool m_bad = false;
};

// UID sets for commands ("1:4,7,9:10"), ascending, each at most `maxLength` bytes so that no
// command line grows beyond what servers take; several sets when one would be longer.
[[nodiscard]] QList<QByteArray> uidSets(QList<quint32> uids, qsizetype maxLength = 4000);

// SASL PLAIN (RFC 4616) initial response, base64: "" NUL user NUL password.
[[nodiscard]] QByteArray saslPlain(const QString &user, const QString &password);

// ---- reading ---------------------------------------------------------------------------

enum class Condition { Ok, No, Bad, Bye, PreAuth, Other };

// resp-cond = ("OK" / "NO" / "BAD" / "BYE" / "PREAUTH") SP ["[" resp-text-code "]" SP] text
struct Status {
    Condition condition = Condition::Other;
    QByteArray code; // inside the brackets, e.g. "UIDVALIDITY 3857529045"
    QByteArray text; // the human-readable rest: the server's words, untrusted

    // The code's first word, upper case ("UIDVALIDITY").
    QByteArray codeName() const;
    // The code's argument ("3857529045"), empty when none.
    QByteArray codeArgument() const;
    bool operator==(const Status &) const = default;
};
[[nodiscard]] Status parseStatus(QByteArrayView text);

// The capability names of "CAPABILITY" data or a [CAPABILITY ...] code, upper case.
[[nodiscard]] QSet<QByteArray> parseCapabilities(QByteArrayView words);

// message-data = nz-number SP ("EXISTS" / "EXPUNGE" / "FETCH" ...): the number and the
// keyword (upper case); `rest` is where the data after the keyword starts.
[[nodiscard]] bool parseNumbered(QByteArrayView text, quint32 &number, QByteArray &keyword,
                                 qsizetype &rest);

// The numbers of "SEARCH 3 5 9" data (from after the keyword), in the server's order.
[[nodiscard]] bool parseSearch(QByteArrayView numbers, QList<quint32> &out);

struct FetchData {
    quint32 uid = 0; // 0: the response named none
    qint64 size = -1;
    bool hasBody = false; // BODY[] came (possibly NIL)
    bool bodyNil = false;
    QByteArray body;
    QList<QByteArray> flags;
    bool hasFlags = false;
};
// The attributes of "n FETCH (...)", from `rest` (after "FETCH") on. The body literal is
// moved out of `response`, not copied.
[[nodiscard]] bool parseFetch(Response &response, qsizetype rest, FetchData &out);

// mailbox-list = "(" [flags] ")" SP (DQUOTE char DQUOTE / nil) SP mailbox, from after "LIST".
struct ListEntry {
    QList<QByteArray> flags; // upper case
    QByteArray name;         // as the server sent it (modified UTF-7)
};
[[nodiscard]] bool parseList(Response &response, qsizetype rest, ListEntry &out);

} // namespace imap
