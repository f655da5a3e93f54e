#include "mailengine/imap/ImapFramer.h"

#include <cstring>

namespace imap
{

namespace
{

// tag = 1*<any ASTRING-CHAR except "+">; a server echoes ours, so anything odd is a fault.
bool isTagChar(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7f && !std::strchr("(){%*\"\\+", c);
}

} // namespace

qint64 literalSizeAtEnd(QByteArrayView segment)
{
    // literal = "{" number ["+"] "}" CRLF; the marker ends the line segment.
    qsizetype end = segment.size();
    if (end < 3 || segment[end - 1] != '}')
        return -1;
    --end;
    if (segment[end - 1] == '+')
        --end;
    qsizetype begin = end;
    while (begin > 0 && segment[begin - 1] >= '0' && segment[begin - 1] <= '9')
        --begin;
    if (begin == end || begin == 0 || segment[begin - 1] != '{')
        return -1;
    if (end - begin > 18)
        return -2;
    qint64 n = 0;
    for (qsizetype i = begin; i < end; ++i)
        n = n * 10 + (segment[i] - '0');
    return n;
}

ImapFramer::State ImapFramer::feed(QByteArrayView data)
{
    qsizetype at = 0;
    while (m_state == State::Ok && at < data.size()) {
        const char *start = data.data() + at;
        const qsizetype available = data.size() - at;
        if (m_inLiteral) {
            const qsizetype n = qsizetype(std::min<qint64>(m_literalLeft, available));
            m_current.literals.last().append(start, n);
            at += n;
            m_literalLeft -= n;
            m_pendingBytes += n;
            if (m_literalLeft == 0)
                m_inLiteral = false;
            continue;
        }
        const auto *lf = static_cast<const char *>(std::memchr(start, '\n', available));
        const qsizetype take = lf ? lf - start + 1 : available;
        // Room for the line end on top of the limit, which counts text only.
        if (m_current.text.size() + m_line.size() + take > m_maxText + 2) {
            fail(State::TooLong);
            break;
        }
        m_line.append(start, take);
        at += take;
        m_pendingBytes += take;
        if (lf)
            finishLine();
    }
    return m_state;
}

void ImapFramer::finishLine()
{
    m_line.chop(1);
    if (m_line.endsWith('\r'))
        m_line.chop(1);
    const bool first = m_current.text.isEmpty() && m_current.literals.isEmpty();
    if (first) {
        if (m_line.startsWith('+')) {
            // A continuation is one line; its text is the server's, never a literal.
            m_current.kind = ResponseKind::Continuation;
            m_current.text = m_line.mid(m_line.size() > 1 && m_line[1] == ' ' ? 2 : 1);
            m_line.clear();
            finishResponse();
            return;
        }
        if (m_line.startsWith("* ")) {
            m_current.kind = ResponseKind::Untagged;
            m_line.remove(0, 2);
        } else {
            qsizetype sp = 0;
            while (sp < m_line.size() && isTagChar(m_line[sp]))
                ++sp;
            if (sp == 0 || sp >= m_line.size() || m_line[sp] != ' ') {
                fail(State::Malformed);
                return;
            }
            m_current.kind = ResponseKind::Tagged;
            m_current.tag = m_line.left(sp);
            m_line.remove(0, sp + 1);
        }
    }
    const qint64 literal = literalSizeAtEnd(m_line);
    if (literal == -2) {
        fail(State::Malformed);
        return;
    }
    m_current.text.append(m_line);
    m_line.clear();
    if (literal < 0) {
        finishResponse();
        return;
    }
    m_literalBytes += literal;
    if (m_literalBytes > m_maxLiteral) {
        fail(State::TooLong);
        return;
    }
    m_current.literals.append(QByteArray());
    // Room for the whole literal at once (its size is within the limit just checked): grown
    // piece by piece, a message of a gigabyte was copied to a new block on the way and the
    // engine held it twice. Pages not yet received cost address space, not memory.
    m_current.literals.last().reserve(qsizetype(literal));
    m_literalLeft = literal;
    m_inLiteral = literal > 0;
}

void ImapFramer::finishResponse()
{
    m_ready.push_back(std::exchange(m_current, Response()));
    m_pendingBytes = 0;
    m_literalBytes = 0;
}

void ImapFramer::fail(State state)
{
    m_state = state;
    m_current = Response();
    m_line.clear();
    m_inLiteral = false;
    m_literalLeft = 0;
}

Response ImapFramer::takeResponse()
{
    Response r = std::move(m_ready.front());
    m_ready.pop_front();
    return r;
}

void ImapFramer::reset()
{
    m_state = State::Ok;
    m_current = Response();
    m_line.clear();
    m_inLiteral = false;
    m_literalLeft = 0;
    m_pendingBytes = 0;
    m_literalBytes = 0;
    m_ready.clear();
}

} // namespace imap
