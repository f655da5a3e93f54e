#pragma once
// Pure framing of what an SMTP server says, and the transparency encoding of the DATA
// text. No I/O here: the client feeds bytes in and acts on complete replies only, however
// the server's bytes were cut into segments. (The POP3 log-on before sending goes through
// the POP3 framer, pop3/Pop3Reply.h.)

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

namespace smtpframing
{

// Larger than any reply a server sends; a peer that goes on without ending its reply is
// cut off rather than filling memory.
inline constexpr qsizetype MaxReplySize = 64 * 1024;

enum class FrameStatus { Complete, NeedMore, Malformed, TooLong };

struct SmtpReply {
    int code = 0;
    QList<QByteArray> lines; // each line without its CR LF, code included

    // The reply as one line of text for failure messages: lines joined by a space.
    QString text() const;
    bool operator==(const SmtpReply &) const = default;
};

struct SmtpFrame {
    FrameStatus status = FrameStatus::NeedMore;
    qsizetype consumed = 0; // bytes of the buffer that the reply took (Complete only)
    SmtpReply reply;
};

// reply = *( code "-" text CRLF ) code [ SP text ] CRLF   (RFC 5321 4.2); every line carries
// the same three-digit code. A bare LF is accepted as a line end.
[[nodiscard]] SmtpFrame frameSmtpReply(QByteArrayView buffer, qsizetype maxSize = MaxReplySize);

// The SASL mechanisms of the AUTH capability of an EHLO reply ("250-AUTH PLAIN LOGIN",
// also the old "250-AUTH=LOGIN" form), upper case. Empty when AUTH is not offered.
[[nodiscard]] QStringList authMechanisms(const SmtpReply &ehloReply);
// Whether the reply announces the old "AUTH=LOGIN" form (MAIL FROM then carries AUTH=).
[[nodiscard]] bool announcesAuthEqualsLogin(const SmtpReply &ehloReply);

// Dot-stuffing and line ends of the DATA text (RFC 5321 4.5.2): every line that begins with
// "." gets another in front, and every CR, LF or CR LF goes out as CR LF, so nothing in the
// text can end the DATA early. Works across pieces cut anywhere.
class DataEncoder
{
public:
    QByteArray encode(QByteArrayView piece);
    // Ends an unfinished last line and adds the terminating "." line.
    QByteArray finish();

private:
    bool m_lineStart = true;
    bool m_pendingCr = false;
};

} // namespace smtpframing
