#include "mailengine/smtp/SmtpFraming.h"

#include <cstring>

namespace smtpframing
{

namespace
{

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Finds the end of the line starting at pos: returns the index of its LF, or -1.
qsizetype lineEnd(QByteArrayView buffer, qsizetype pos)
{
    for (qsizetype i = pos; i < buffer.size(); ++i)
        if (buffer[i] == '\n')
            return i;
    return -1;
}

QByteArray withoutLineEnd(QByteArrayView buffer, qsizetype start, qsizetype lf)
{
    qsizetype end = lf;
    if (end > start && buffer[end - 1] == '\r')
        --end;
    return buffer.sliced(start, end - start).toByteArray();
}

} // namespace

QString SmtpReply::text() const
{
    QString out;
    for (const QByteArray &line : lines) {
        if (!out.isEmpty())
            out += u' ';
        out += QString::fromUtf8(line).trimmed();
    }
    return out;
}

SmtpFrame frameSmtpReply(QByteArrayView buffer, qsizetype maxSize)
{
    SmtpFrame frame;
    qsizetype pos = 0;
    while (true) {
        const qsizetype lf = lineEnd(buffer, pos);
        if (lf < 0) {
            frame.status = buffer.size() > maxSize ? FrameStatus::TooLong : FrameStatus::NeedMore;
            frame.reply = {};
            return frame;
        }
        if (lf + 1 > maxSize) {
            frame.status = FrameStatus::TooLong;
            frame.reply = {};
            return frame;
        }
        const QByteArray line = withoutLineEnd(buffer, pos, lf);
        if (line.size() < 3 || !isDigit(line[0]) || !isDigit(line[1]) || !isDigit(line[2]) ||
            (line.size() > 3 && line[3] != ' ' && line[3] != '-')) {
            frame.status = FrameStatus::Malformed;
            frame.consumed = lf + 1;
            frame.reply = {};
            return frame;
        }
        const int code = line.left(3).toInt();
        if (frame.reply.lines.isEmpty())
            frame.reply.code = code;
        else if (code != frame.reply.code) {
            frame.status = FrameStatus::Malformed;
            frame.consumed = lf + 1;
            frame.reply = {};
            return frame;
        }
        frame.reply.lines.append(line);
        pos = lf + 1;
        if (line.size() == 3 || line[3] == ' ') {
            frame.status = FrameStatus::Complete;
            frame.consumed = pos;
            return frame;
        }
    }
}

QStringList authMechanisms(const SmtpReply &ehloReply)
{
    QStringList mechanisms;
    // The first line is the greeting of the EHLO reply, not a capability.
    for (qsizetype i = 1; i < ehloReply.lines.size(); ++i) {
        const QString keywordLine = QString::fromLatin1(ehloReply.lines[i].mid(4)).trimmed();
        if (!keywordLine.startsWith(QLatin1String("AUTH"), Qt::CaseInsensitive) ||
            keywordLine.size() < 5 || (keywordLine[4] != u' ' && keywordLine[4] != u'='))
            continue;
        const QStringList words = keywordLine.mid(5).toUpper().split(u' ', Qt::SkipEmptyParts);
        for (const QString &w : words)
            if (!mechanisms.contains(w))
                mechanisms.append(w);
    }
    return mechanisms;
}

bool announcesAuthEqualsLogin(const SmtpReply &ehloReply)
{
    for (qsizetype i = 1; i < ehloReply.lines.size(); ++i) {
        const QByteArray keywordLine = ehloReply.lines[i].mid(4).trimmed().toUpper();
        if (keywordLine.startsWith("AUTH=") &&
            keywordLine.mid(5).split(' ').contains(QByteArray("LOGIN")))
            return true;
    }
    return false;
}

QByteArray DataEncoder::encode(QByteArrayView piece)
{
    // Written through a pointer into a buffer sized for the worst case (every byte a bare
    // LF or a dot at a line's start, each of which becomes two): a message is mostly lines
    // of 76 characters, and appending them one by one cost more than the copying itself.
    QByteArray out;
    out.resize(piece.size() * 2);
    char *o = out.data();
    const char *p = piece.data();
    const char *const end = p + piece.size();
    const char *lf = nullptr;
    bool lfSearched = false;
    while (p < end) {
        if (m_pendingCr) {
            m_pendingCr = false;
            if (*p == '\n') {
                ++p; // the LF of a CR LF already written
                continue;
            }
        }
        if (m_lineStart && *p == '.')
            *o++ = '.';
        // The first CR or LF from here, found with memchr rather than byte by byte. The next
        // LF is looked for again only once it is passed: a run of bare CRs stays linear.
        if (!lfSearched || (lf && lf < p)) {
            lf = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
            lfSearched = true;
        }
        const char *const lineEnd = lf ? lf : end;
        const auto *cr = static_cast<const char *>(std::memchr(p, '\r', size_t(lineEnd - p)));
        const char *q = cr ? cr : lineEnd;
        if (q > p) {
            std::memcpy(o, p, size_t(q - p));
            o += q - p;
            m_lineStart = false;
        }
        if (q < end) {
            *o++ = '\r';
            *o++ = '\n';
            m_lineStart = true;
            m_pendingCr = *q == '\r';
            ++q;
        }
        p = q;
    }
    out.truncate(o - out.constData());
    return out;
}

QByteArray DataEncoder::finish()
{
    QByteArray out;
    if (!m_lineStart)
        out += "\r\n";
    out += ".\r\n";
    m_lineStart = true;
    m_pendingCr = false;
    return out;
}

} // namespace smtpframing
