/*
 * Keeps each OAuth 2.0 profile's sign-in in its own protected file under the oauth directory, as a
 * JSON object with the refresh token, a sign-in-needed flag and the account name. load unseals and
 * parses a file; save builds the JSON, seals it with PasswordProtection, writes a temporary file,
 * syncs it, renames it over the old one and syncs the directory. The sign-in state queries and the
 * profile-file scans are built on load. ProfileTokenKeeper binds load, save and the refused mark
 * to one key for the engine.
 */
#include "config/store/OAuthTokenStore.h"

#include "config/store/MdlRegistry.h"
#include "config/store/Mdl_FicheiroConf.h"
#include "config/store/PasswordProtection.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OAuthTokenStore
{

namespace
{

// A protected token file is a few kilobytes; anything larger is not one of ours.
constexpr qint64 MaxFileBytes = 64 * 1024;

// Only exactly 32 lowercase hex digits pass, the form newTokenId produces. Because the key becomes
// a file name in pathOf, no "/" or ".." can reach the path.
bool validId(const QString &id)
{
    static const QRegularExpression re(QStringLiteral("^[0-9a-f]{32}$"));
    return re.match(id).hasMatch();
}

QString pathOf(const QString &id)
{
    return directory() + u'/' + id;
}

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Loops because write may take fewer bytes than asked and retries after EINTR. A zero-byte write
// counts as failure, so the loop cannot spin, and errno is left from the failing call.
bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// The directory itself is fsynced so that a rename or unlink inside it is on disk. Returns false
// when the directory cannot be opened or synced.
bool syncDirectory(const QByteArray &dir)
{
    const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

} // namespace

QString directory()
{
    return MdlRegistry::configDir() + QStringLiteral("/oauth");
}

QString newTokenId()
{
    QByteArray bytes(16, '\0');
    // Four 32-bit words fill the 16 bytes, and toHex turns them into 32 lowercase digits, which
    // validId accepts.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), 4);
    return QString::fromLatin1(bytes.toHex());
}

bool load(const QString &tokenId, Stored &out, QString &error)
{
    // Resetting first means every early return leaves a default Stored. An empty key and a missing
    // file both mean no token, with true.
    out = Stored();
    if (tokenId.isEmpty())
        return true;
    if (!validId(tokenId)) {
        error = QStringLiteral("the profile's token key is damaged");
        return false;
    }
    QFile f(pathOf(tokenId));
    if (!f.exists())
        return true;
    if (!f.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read the stored sign-in: ") + f.errorString();
        return false;
    }
    // One byte past the limit is asked for, so an oversized file shows without reading it all: a
    // 65537-byte file yields 65537 bytes and is refused.
    const QByteArray bytes = f.read(MaxFileBytes + 1);
    QString clear;
    if (bytes.size() > MaxFileBytes ||
        !PasswordProtection::unprotect(QString::fromLatin1(bytes), clear)) {
        error = QStringLiteral("the stored sign-in cannot be opened with this machine's key");
        return false;
    }
    // Text that is not JSON gives an empty object, so the fields read as empty or false and load
    // still returns true.
    const QJsonObject o = QJsonDocument::fromJson(clear.toUtf8()).object();
    out.RefreshToken = o.value(QStringLiteral("refresh_token")).toString();
    out.SignInNeeded = o.value(QStringLiteral("sign_in_needed")).toBool();
    out.Account = o.value(QStringLiteral("account")).toString();
    return true;
}

bool save(const QString &tokenId, const Stored &stored, QString &error)
{
    // Unlike load and remove, an empty key is an error here, since a file needs a name.
    if (!validId(tokenId)) {
        error = QStringLiteral("the profile has no token key");
        return false;
    }
    QJsonObject o;
    o.insert(QStringLiteral("refresh_token"), stored.RefreshToken);
    // The flag and the account are written only when set; load reads a missing key as false or
    // empty.
    if (stored.SignInNeeded)
        o.insert(QStringLiteral("sign_in_needed"), true);
    if (!stored.Account.isEmpty())
        o.insert(QStringLiteral("account"), stored.Account);
    QString sealed;
    if (!PasswordProtection::protect(
            QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)), sealed)) {
        error = QStringLiteral("cannot protect the sign-in (machine key missing)");
        return false;
    }
    const QByteArray dir = QFile::encodeName(directory());
    // An existing directory is accepted as it is; its mode is not changed to 0700.
    if (::mkdir(dir.constData(), 0700) != 0 && errno != EEXIST) {
        error = QStringLiteral("cannot create %1: %2").arg(directory(), errnoText());
        return false;
    }
    const QByteArray finalPath = QFile::encodeName(pathOf(tokenId));
    // The process id keeps two processes saving the same key from sharing a temporary file; O_EXCL
    // then refuses one that reappears after the unlink.
    const QByteArray tmpPath = finalPath + ".new-" + QByteArray::number(::getpid());
    ::unlink(tmpPath.constData()); // left by an earlier run of this process id
    const int fd = ::open(tmpPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = QStringLiteral("cannot write the sign-in: %1").arg(errnoText());
        return false;
    }
    const bool written = writeAll(fd, sealed.toLatin1()) && ::fsync(fd) == 0;
    // Kept because close may overwrite errno before the message is built.
    const int writeErrno = errno;
    ::close(fd);
    // The old file is replaced only by a new one that is whole on disk.
    if (!written || ::rename(tmpPath.constData(), finalPath.constData()) != 0) {
        // When writing failed, the saved errno is restored; otherwise errno is the one rename
        // left.
        errno = written ? errno : writeErrno;
        error = QStringLiteral("cannot write the sign-in: %1").arg(errnoText());
        ::unlink(tmpPath.constData());
        return false;
    }
    // At this point the new file has already replaced the old one, so false reports only that the
    // rename is not yet confirmed on disk.
    if (!syncDirectory(dir)) {
        error = QStringLiteral("cannot sync %1: %2").arg(directory(), errnoText());
        return false;
    }
    return true;
}

bool remove(const QString &tokenId, QString &error)
{
    if (tokenId.isEmpty())
        return true;
    if (!validId(tokenId)) {
        error = QStringLiteral("the profile's token key is damaged");
        return false;
    }
    const QByteArray path = QFile::encodeName(pathOf(tokenId));
    // A file that is already gone counts as removed.
    if (::unlink(path.constData()) != 0 && errno != ENOENT) {
        error = QStringLiteral("cannot remove the stored sign-in: %1").arg(errnoText());
        return false;
    }
    // The sync result is ignored; the token is gone either way.
    syncDirectory(QFile::encodeName(directory()));
    return true;
}

bool isSignedIn(const QString &tokenId)
{
    Stored s;
    QString error;
    // Any load error, including a damaged key, counts as not signed in.
    return load(tokenId, s, error) && !s.RefreshToken.isEmpty() && !s.SignInNeeded;
}

SignInState stateOf(const QString &tokenId, QString *account)
{
    Stored s;
    QString error;
    if (tokenId.isEmpty() || !load(tokenId, s, error) || s.RefreshToken.isEmpty())
        return SignInState::NotSignedIn;
    if (account)
        *account = s.Account;
    return s.SignInNeeded ? SignInState::SignInNeeded : SignInState::SignedIn;
}

// MailSystem 2 is Internet Mail; tokens printed by a token command are never stored here.
bool keepsSignIn(const ProfileRecord &r)
{
    return r.MailSystem == 2 && r.MailLogOn == LogOnMethod::OAuth2 &&
           r.OAuthSignInMethod != OAuthSignIn::Command;
}

QStringList profilesNeedingSignIn(const QString &profilesPath)
{
    QStringList names;
    HeaderRecord header;
    if (profilesPath.isEmpty() || !QFile::exists(profilesPath) ||
        !Mdl_FicheiroConf::ReadProfileRecord(profilesPath, header, 1))
        return names;
    // The header's RecordNumber counts the header too, so profiles are records 2 to that count.
    for (qint32 n = 2; n <= header.RecordNumber; ++n) {
        ProfileRecord r;
        // A record that cannot be read is skipped here, whereas forgetDeleted stops at one.
        if (Mdl_FicheiroConf::ReadProfileRecord(profilesPath, r, n) && r.Enabled &&
            keepsSignIn(r) && stateOf(r.OAuthTokenId) != SignInState::SignedIn)
            names << r.ProfileName.trimmed();
    }
    return names;
}

bool forgetDeleted(const QString &tokenId, const QString &profilesPath, QString &error)
{
    if (tokenId.isEmpty())
        return true;
    HeaderRecord header;
    if (!Mdl_FicheiroConf::ReadProfileRecord(profilesPath, header, 1)) {
        error = QStringLiteral("cannot read the profile file");
        return false;
    }
    for (qint32 n = 2; n <= header.RecordNumber; ++n) {
        ProfileRecord other;
        // Unreadable: the token stays, since that profile may be the one still using it.
        if (!Mdl_FicheiroConf::ReadProfileRecord(profilesPath, other, n)) {
            error = QStringLiteral("cannot read the profile file");
            return false;
        }
        // The first other profile that carries the same key keeps the token.
        if (other.OAuthTokenId == tokenId)
            return true;
    }
    return remove(tokenId, error);
}

} // namespace OAuthTokenStore

bool ProfileTokenKeeper::load(QString &refreshToken, QString &error)
{
    OAuthTokenStore::Stored s;
    if (!OAuthTokenStore::load(m_tokenId, s, error))
        return false;
    // A refused token is handed to the engine as empty, while the file keeps it for stateOf.
    refreshToken = s.SignInNeeded ? QString() : s.RefreshToken;
    return true;
}

bool ProfileTokenKeeper::save(const QString &refreshToken, QString &error)
{
    // A rotated token keeps the account name the sign-in stored beside it.
    OAuthTokenStore::Stored s;
    QString ignored;
    // A load failure is ignored; a new file is written anyway, without the account name. Saving
    // also clears SignInNeeded.
    OAuthTokenStore::load(m_tokenId, s, ignored);
    return OAuthTokenStore::save(m_tokenId, {refreshToken, false, s.Account}, error);
}

bool ProfileTokenKeeper::markSignInNeeded(QString &error)
{
    OAuthTokenStore::Stored s;
    if (!OAuthTokenStore::load(m_tokenId, s, error))
        return false;
    // With no token there is nothing to mark, so no file is written.
    if (s.RefreshToken.isEmpty())
        return true;
    s.SignInNeeded = true;
    return OAuthTokenStore::save(m_tokenId, s, error);
}
