#include "engine/InboundFiles.h"

#include "engine/FileNaming.h"
#include "engine/MailTransport.h"
#include "mailengine/mime/AttachmentName.h"
#include "mailengine/mime/MimeParser.h"
#include "support/fileops/FileFunctions.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QIODevice>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

const QString kRule(75, QLatin1Char('#'));

int SyncFile(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int err = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return err;
}

QString JoinDir(const QString &dir, const QString &name)
{
    return dir.endsWith(QLatin1Char('/')) ? dir + name : dir + QLatin1Char('/') + name;
}

// A write-only device on a file descriptor that keeps the errno of a failed write, so a
// full disk is reported as such and not as an unknown device error.
class FdWriteDevice : public QIODevice
{
public:
    FdWriteDevice(int fd, const std::function<bool()> &cancelled) : m_fd(fd), m_cancelled(cancelled)
    {
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }
    int LastErrno() const { return m_errno; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 len) override
    {
        // A large attachment is written in pieces: a stop need not wait for the last.
        if (m_cancelled && m_cancelled()) {
            m_errno = ECANCELED;
            setErrorString(QString::fromLocal8Bit(std::strerror(ECANCELED)));
            return -1;
        }
        const int err = WriteAllBytes(m_fd, QByteArray::fromRawData(data, qsizetype(len)));
        if (err == 0)
            return len;
        m_errno = err;
        setErrorString(QString::fromLocal8Bit(std::strerror(err)));
        return -1;
    }

private:
    int m_fd;
    const std::function<bool()> &m_cancelled;
    int m_errno = 0;
};

} // namespace

InboundFileBatch::InboundFileBatch(const QString &inboundDir,
                                   std::shared_ptr<InboundNameIndex> names)
    : m_dir(inboundDir), m_names(names ? std::move(names) : std::make_shared<InboundNameIndex>())
{
}

InboundFileBatch::~InboundFileBatch()
{
    Discard();
    Settle();
}

bool InboundFileBatch::NameTaken(const QString &dirPrefix, const QString &name, bool &tooLong) const
{
    // Longer than a directory entry can be: no number makes it fit.
    if (QFile::encodeName(name).size() > NAME_MAX) {
        tooLong = true;
        return true;
    }
    if (dirPrefix != JoinDir(m_dir, QString())) {
        bool longName = false;
        const bool taken = NameIsTaken(dirPrefix + name, &longName);
        tooLong = tooLong || longName;
        return taken || m_promised.contains(dirPrefix + name);
    }
    InboundNameIndex &ix = *m_names;
    ++ix.m_probes;
    if (!ix.m_listed) {
        ix.m_listed = true;
        if (DIR *d = ::opendir(QFile::encodeName(m_dir).constData())) {
            while (const dirent *e = ::readdir(d))
                ix.m_existing.insert(QFile::decodeName(e->d_name));
            ::closedir(d);
        }
    }
    if (ix.m_existing.contains(name) || ix.m_reserved.contains(name) ||
        m_promised.contains(dirPrefix + name))
        return true;
    // The listing may be old by now (a pass can run for hours): a file that appeared since
    // is seen here, before its name is handed out, rather than at Commit.
    bool longName = false;
    if (NameIsTaken(dirPrefix + name, &longName)) {
        ix.m_existing.insert(name);
        return true;
    }
    tooLong = tooLong || longName;
    return false;
}

QString InboundFileBatch::MakeUniqueName(const QString &path, const QString &companionType) const
{
    const QString dir = FileFunctions::GetPathOfFile(path);
    const QString file = FileFunctions::GetFileNameFromPath(path);
    bool tooLong = false;
    auto free = [&](const QString &name) {
        return !NameTaken(dir, name, tooLong) &&
               (companionType.isEmpty() ||
                !NameTaken(dir, FileFunctions::ModifiFileExtention(name, companionType), tooLong));
    };
    const QString key = path + QChar(0) + companionType;
    qint64 c = m_names->m_nextNumber.value(key, 0);
    QString candidate = c == 0 ? file : QString::number(c) + QLatin1Char('-') + file;
    while (!free(candidate)) {
        // Numbers only lengthen a name the directory already refuses as too long: the
        // name is handed back as it is and writing it reports the failure.
        if (tooLong)
            return path;
        candidate = QString::number(++c) + QLatin1Char('-') + file;
    }
    // Not yet promised: the same name comes back until a file is added under it.
    m_names->m_nextNumber.insert(key, c);
    return dir + candidate;
}

QString InboundFileBatch::TempPathFor(const QString &finalPath, bool replaceExisting,
                                      bool isResultFile, FileError *error)
{
    return CreateTemp(finalPath, replaceExisting, isResultFile, error, nullptr);
}

QString InboundFileBatch::CreateTemp(const QString &finalPath, bool replaceExisting,
                                     bool isResultFile, FileError *error, int *fdOut)
{
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString name = QStringLiteral(".pcn-");
        for (int i = 0; i < 10; ++i)
            name += QLatin1Char(kChars[QRandomGenerator::global()->bounded(36)]);
        name += QStringLiteral(".part");
        const QString temp = JoinDir(m_dir, name);
        const QByteArray native = QFile::encodeName(temp);
        const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            if (fdOut)
                *fdOut = fd;
            else
                ::close(fd);
            m_entries.push_back({temp, finalPath, replaceExisting, isResultFile});
            m_promised.insert(finalPath);
            return temp;
        }
        if (errno != EEXIST) {
            if (error)
                *error = FileErrorFromErrno(errno);
            return QString();
        }
    }
    if (error)
        *error = FileErrorFromErrno(EEXIST);
    return QString();
}

bool InboundFileBatch::AddFile(const QString &finalPath, const QByteArray &data,
                               bool replaceExisting, bool isResultFile, FileError *error)
{
    const FileWriter write = [&data](QIODevice &file, QString *) {
        return file.write(data) == data.size();
    };
    return AddFileFrom(finalPath, write, replaceExisting, isResultFile, error);
}

bool InboundFileBatch::AddFileFrom(const QString &finalPath, const FileWriter &write,
                                   bool replaceExisting, bool isResultFile, FileError *error)
{
    // The file is written and synced through the descriptor that created it: its name is
    // never given up in between, and it is opened once.
    int fd = -1;
    if (CreateTemp(finalPath, replaceExisting, isResultFile, error, &fd).isEmpty())
        return false;
    QString why;
    bool ok = false;
    int err = 0;
    {
        FdWriteDevice device(fd, m_cancelled);
        ok = write(device, &why);
        err = device.LastErrno();
    }
    // Nothing is visible yet: a stop may still abandon the whole message.
    if (ok && m_cancelled && m_cancelled()) {
        ok = false;
        err = ECANCELED;
    }
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        err = errno;
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    m_entries.back().synced = ok;
    if (!ok && error) {
        if (err != 0) {
            *error = FileErrorFromErrno(err);
        } else {
            *error = FileErrorFromErrno(EIO);
            if (!why.isEmpty())
                error->description = why;
        }
    }
    return ok;
}

bool InboundFileBatch::AddLinkedFile(const QString &finalPath, const QString &sourceTempPath,
                                     FileError *error)
{
    const QString temp = TempPathFor(finalPath, false, true, error);
    if (temp.isEmpty())
        return false;
    const QByteArray native = QFile::encodeName(temp);
    if (::unlink(native.constData()) != 0 ||
        ::link(QFile::encodeName(sourceTempPath).constData(), native.constData()) != 0) {
        if (error)
            *error = FileErrorFromErrno(errno);
        return false;
    }
    return true;
}

void InboundFileBatch::Promise(const QString &finalPath)
{
    m_promised.insert(finalPath);
    const QString dirPrefix = JoinDir(m_dir, QString());
    if (finalPath.startsWith(dirPrefix)) {
        const QString name = finalPath.mid(dirPrefix.size());
        if (!m_names->m_reserved.contains(name)) {
            m_names->m_reserved.insert(name);
            m_reservedNames << name;
        }
    }
}

bool InboundFileBatch::Commit(FileError *error, QString *failedPath)
{
    const bool ok = Publish(error, failedPath);
    Settle();
    if (ok)
        SyncDirectory(m_dir);
    return ok;
}

bool InboundFileBatch::LastToPublish(QString *finalPath, QString *tempPath) const
{
    if (m_entries.empty())
        return false;
    // Publish renames the result files last, each group in the order it was added.
    auto last = m_entries.rbegin();
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
        if (it->result) {
            last = it;
            break;
        }
    }
    *finalPath = last->finalPath;
    *tempPath = last->tempPath;
    return true;
}

void InboundFileBatch::Settle()
{
    for (const QString &name : std::as_const(m_reservedNames))
        m_names->m_reserved.remove(name);
    for (const QString &name : std::as_const(m_publishedNames))
        m_names->m_existing.insert(name);
    m_reservedNames.clear();
    m_publishedNames.clear();
}

bool InboundFileBatch::Publish(FileError *error, QString *failedPath)
{
    auto fail = [&](int err, const QString &path) {
        if (error)
            *error = FileErrorFromErrno(err);
        if (failedPath)
            *failedPath = path;
        Discard();
        return false;
    };
    for (const Entry &e : m_entries) {
        // Nothing is visible yet: a stop may still abandon the whole message.
        if (m_cancelled && m_cancelled())
            return fail(ECANCELED, e.finalPath);
        if (e.synced)
            continue;
        if (const int err = SyncFile(e.tempPath))
            return fail(err, e.finalPath);
    }
    // Attachment files first, result files last: a program that waits for the result file
    // finds every file it lists.
    std::stable_partition(m_entries.begin(), m_entries.end(),
                          [](const Entry &e) { return !e.result; });
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const Entry &e = m_entries[i];
        int err = 0;
        if (e.replace) {
            if (::rename(QFile::encodeName(e.tempPath).constData(),
                         QFile::encodeName(e.finalPath).constData()) != 0)
                err = errno;
        } else {
            err = RenameNoReplace(e.tempPath, e.finalPath);
        }
        if (err != 0) {
            // The ones already in place stay; only the rest is removed.
            const QString failed = e.finalPath;
            const QString dirPrefix = JoinDir(m_dir, QString());
            for (size_t k = 0; k < i; ++k)
                if (m_entries[k].finalPath.startsWith(dirPrefix))
                    m_publishedNames << m_entries[k].finalPath.mid(dirPrefix.size());
            m_entries.erase(m_entries.begin(), m_entries.begin() + qsizetype(i));
            return fail(err, failed);
        }
    }
    // The names filed are taken now (Settle tells the index), for the next messages.
    const QString dirPrefix = JoinDir(m_dir, QString());
    for (const Entry &e : m_entries)
        if (e.finalPath.startsWith(dirPrefix))
            m_publishedNames << e.finalPath.mid(dirPrefix.size());
    m_entries.clear();
    m_promised.clear();
    return true;
}

void InboundFileBatch::Discard()
{
    for (const Entry &e : m_entries)
        QFile::remove(e.tempPath);
    m_entries.clear();
    m_promised.clear();
}

bool IsBatchTemporaryName(const QString &name)
{
    static const QLatin1String prefix(".pcn-"), suffix(".part");
    if (name.size() != prefix.size() + 10 + suffix.size() || !name.startsWith(prefix) ||
        !name.endsWith(suffix))
        return false;
    for (qsizetype i = prefix.size(); i < prefix.size() + 10; ++i) {
        const char16_t c = name.at(i).unicode();
        if (!((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')))
            return false;
    }
    return true;
}

int RemoveStaleTemporaries(const QString &dir)
{
    QStringList stale;
    if (DIR *d = ::opendir(QFile::encodeName(dir).constData())) {
        while (const dirent *e = ::readdir(d)) {
            const QString name = QFile::decodeName(e->d_name);
            if (IsBatchTemporaryName(name))
                stale << name;
        }
        ::closedir(d);
    }
    int removed = 0;
    for (const QString &name : stale) {
        const QString path = JoinDir(dir, name);
        struct stat st;
        // A plain file only: a directory or link of that name is not ours.
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::unlink(QFile::encodeName(path).constData()) == 0)
            ++removed;
    }
    return removed;
}

QString AttachmentFileName(const QString &attachmentName, const QString &inboundFileType)
{
    return FileFunctions::ModifiFileExtention(mime::SafeAttachmentName(attachmentName),
                                              inboundFileType);
}

bool WriteResultFileContent(const InboundMessage &m, QIODevice &out, QString *why)
{
    QString head;
    auto line = [&head](const QString &s) {
        head += s;
        head += QStringLiteral("\r\n");
    };
    auto flush = [&head, &out, why] {
        const QByteArray bytes = head.toUtf8();
        head.clear();
        if (out.write(bytes) == bytes.size())
            return true;
        if (why)
            *why = out.errorString();
        return false;
    };
    // Sender and subject come from the message's headers, where an encoded word may hold
    // any character: a line break there would shift every later line of the layout that
    // readers count on (and could forge the attachment list), so each stays one line.
    auto oneLine = [](QString s) {
        s.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
        s.replace(QLatin1Char('\r'), QLatin1Char(' '));
        s.replace(QLatin1Char('\n'), QLatin1Char(' '));
        s.remove(QChar(0));
        return s;
    };
    line(QStringLiteral("From: "));
    line(oneLine(m.sender));
    line(kRule);
    line(QStringLiteral("Subject: "));
    line(oneLine(m.subject));
    line(kRule);
    line(QStringLiteral("Message: "));
    if (!m.textPart.isEmpty()) {
        // Decoded in pieces straight into the file, each line ended by CR LF.
        if (!flush())
            return false;
        QString failed;
        if (!mime::WritePartText(m.textPart, out, &failed)) {
            if (why)
                *why = failed;
            return false;
        }
        line(QString());
    } else {
        // The text's own lines keep their content; each ends in CR LF like every other
        // item (a lone CR or LF as well), in one pass without copies of the text.
        const QString &text = m.text;
        head.reserve(head.size() + text.size() + text.size() / 16 + 2);
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text[i];
            if (c == u'\r') {
                if (i + 1 < text.size() && text[i + 1] == u'\n')
                    ++i;
                head += QStringLiteral("\r\n");
            } else if (c == u'\n') {
                head += QStringLiteral("\r\n");
            } else {
                head += c;
            }
        }
        head += QStringLiteral("\r\n");
    }
    line(kRule);
    line(QStringLiteral("Attachment(s) File(s): "));
    for (const QString &name : m.attachmentNames)
        line(name);
    return flush();
}

QByteArray ResultFileContent(const InboundMessage &m)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    (void)WriteResultFileContent(m, buffer);
    return buffer.data();
}

void ReportInboundFileError(MailHost &engine, const QString &path, const FileError &error)
{
    if (error.number == 70) {
        const QString text = QStringLiteral("Cannot Create The File: ") + path;
        engine.LogError(text);
        engine.Box(text);
    } else {
        engine.LogError(FileErrorLogText(error));
        engine.Box(FileErrorBoxText(error));
    }
}

QStringList PlanResultFiles(InboundFileBatch &b, const QString &InboundDir, const InboundMessage &m,
                            const QString &ResultFileType)
{
    const QString dirPrefix = JoinDir(InboundDir, QString());
    QStringList paths;
    if (m.attachmentNames.isEmpty()) {
        paths << b.MakeUniqueName(WithFileType(dirPrefix + QStringLiteral("MSG"), ResultFileType));
        b.Promise(paths.last());
        return paths;
    }
    // Every result file of a message has the same content, so two attachments that map to
    // one result name need it once. A file of that name from another message is never
    // replaced: that message is gone from the server, its result file is all that is left
    // of it. The new one takes the next free name instead.
    QSet<QString> named;
    for (const QString &name : m.attachmentNames) {
        if (name == UnsupportedAttachmentMarker)
            continue;
        QString p = WithFileType(name, ResultFileType);
        if (!p.startsWith(dirPrefix))
            p = dirPrefix + p;
        if (named.contains(p))
            continue;
        named.insert(p);
        paths << b.MakeUniqueName(p);
        b.Promise(paths.last());
    }
    return paths;
}

bool AddResultFiles(InboundFileBatch &b, const InboundMessage &m, const QStringList &paths,
                    QString *failedPath, FileError *error)
{
    // A text too large to hold is decoded into each file as it is written; any other
    // content is made once.
    const bool streamed = !m.textPart.isEmpty();
    const QByteArray content = streamed ? QByteArray() : ResultFileContent(m);
    const qint64 contentSize = streamed ? m.textPart.size() : content.size();
    const InboundFileBatch::FileWriter writeStreamed = [&m](QIODevice &file, QString *why) {
        return WriteResultFileContent(m, file, why);
    };
    // Every result file of a message lists every attachment, so their bytes grow with the
    // square of the attachments: past a few megabytes the files share one copy on disk
    // (hard links; deleting one leaves the others).
    const bool share = contentSize * qint64(paths.size()) > 8 * 1024 * 1024;
    QString shared;
    for (const QString &p : paths) {
        const bool ok = share && !shared.isEmpty()
                            ? b.AddLinkedFile(p, shared, error)
                            : (streamed ? b.AddFileFrom(p, writeStreamed, false, true, error)
                                        : b.AddFile(p, content, false, true, error));
        if (!ok) {
            *failedPath = p;
            return false;
        }
        if (share && shared.isEmpty())
            shared = b.LastTempPath();
    }
    return true;
}

bool WriteResultFile(MailHost &engine, const QString &InboundDir, const InboundMessage &m,
                     const QString &ResultFileType, InboundFileBatch *batch)
{
    InboundFileBatch own(InboundDir);
    InboundFileBatch &b = batch ? *batch : own;
    FileError err;
    QString failed;
    const QStringList paths = PlanResultFiles(b, InboundDir, m, ResultFileType);
    const bool ok =
        AddResultFiles(b, m, paths, &failed, &err) && (batch || b.Commit(&err, &failed));
    if (!batch)
        b.Settle();
    if (!ok)
        ReportInboundFileError(engine, failed, err);
    return ok;
}
