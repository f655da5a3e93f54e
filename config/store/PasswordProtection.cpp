/*
 * Encrypts and decrypts stored passwords with libsodium's secretbox under one key kept in a file.
 * protect and unprotect both get the key through obtainKey, which first tries to read the file;
 * only protect may create it. The key sits in a stack buffer that is zeroed with sodium_memzero
 * right after each use. Protected text is the prefix followed by base64 of the nonce and then the
 * secretbox output (MAC plus cipher text).
 */
#include "config/store/PasswordProtection.h"

#include "config/store/MdlRegistry.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sodium.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PasswordProtection
{

namespace
{

// Loops because read may return fewer bytes than asked; EINTR is retried, while an error or an
// early end of file fails. Succeeds only when the file ends exactly after len bytes.
bool readAll(int fd, unsigned char *buf, size_t len)
{
    size_t got = 0;
    while (got < len) {
        const ssize_t r = ::read(fd, buf + got, len - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        got += size_t(r);
    }
    // The key file holds exactly one key; anything longer is not ours.
    unsigned char extra;
    return ::read(fd, &extra, 1) == 0;
}

// False when the file is missing, short or longer than one key; on a short read key may already
// hold some of the file's bytes.
bool loadKey(const QString &path, unsigned char key[crypto_secretbox_KEYBYTES])
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = readAll(fd, key, crypto_secretbox_KEYBYTES);
    ::close(fd);
    return ok;
}

// The key is made once; O_EXCL keeps two processes starting together from each writing
// their own (the loser reads the winner's). An existing key file is never replaced:
// that would make every stored password unreadable.
bool obtainKey(unsigned char key[crypto_secretbox_KEYBYTES], bool create)
{
    // sodium_init must succeed before randombytes_buf is used; a repeated call after a successful
    // one does not fail.
    if (sodium_init() < 0)
        return false;
    const QString path = keyFilePath();
    if (loadKey(path, key))
        return true;
    // unprotect passes create false, so reading a protected value never creates a key file.
    if (!create || QFileInfo::exists(path))
        return false;
    const QString dir = QFileInfo(path).absolutePath();
    // Only a directory made here is set to owner-only access; an existing directory keeps its
    // mode.
    if (!QFileInfo(dir).isDir()) {
        if (!QDir().mkpath(dir))
            return false;
        ::chmod(QFile::encodeName(dir).constData(), 0700);
    }
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno == EEXIST && loadKey(path, key);
    randombytes_buf(key, crypto_secretbox_KEYBYTES);
    size_t done = 0;
    while (done < crypto_secretbox_KEYBYTES) {
        const ssize_t w = ::write(fd, key + done, crypto_secretbox_KEYBYTES - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break;
        done += size_t(w);
    }
    // The key counts as made only when every byte was written and fsync succeeded.
    const bool ok = done == crypto_secretbox_KEYBYTES && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
        // A half-written key must not be taken for a key later.
        ::unlink(native.constData());
        sodium_memzero(key, crypto_secretbox_KEYBYTES);
    }
    return ok;
}

} // namespace

QString keyFilePath()
{
    return MdlRegistry::configDir() + QStringLiteral("/machine.key");
}

bool isProtected(const QString &stored)
{
    return stored.startsWith(QLatin1String(Prefix));
}

bool protect(const QString &clear, QString &protectedText)
{
    unsigned char key[crypto_secretbox_KEYBYTES];
    if (!obtainKey(key, true))
        return false;
    const QByteArray plain = clear.toUtf8();
    // Layout: nonce, then the MAC and cipher text that crypto_secretbox_easy writes together; e.g.
    // a 5-byte password needs the nonce, the MAC and 5 more bytes.
    QByteArray box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
    auto *nonce = reinterpret_cast<unsigned char *>(box.data());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    // A fresh random nonce per call means the same password protects to a different text each
    // time.
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char *>(plain.constData()),
                          size_t(plain.size()), nonce, key);
    sodium_memzero(key, sizeof key);
    protectedText = QLatin1String(Prefix) + QString::fromLatin1(box.toBase64());
    return true;
}

bool unprotect(const QString &stored, QString &clear)
{
    if (!isProtected(stored))
        return false;
    // sizeof Prefix counts the terminating NUL, so one less skips exactly the prefix characters;
    // AbortOnBase64DecodingErrors makes any character outside base64 fail the decode.
    const auto decoded = QByteArray::fromBase64Encoding(
        stored.mid(int(sizeof Prefix) - 1).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Checked before the key is loaded, and keeps the plain length below from going negative.
    if (!decoded ||
        decoded.decoded.size() < qsizetype(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES))
        return false;
    unsigned char key[crypto_secretbox_KEYBYTES];
    if (!obtainKey(key, false))
        return false;
    const QByteArray &box = decoded.decoded;
    const auto *nonce = reinterpret_cast<const unsigned char *>(box.constData());
    const qsizetype cipherLen = box.size() - crypto_secretbox_NONCEBYTES;
    QByteArray plain(cipherLen - crypto_secretbox_MACBYTES, '\0');
    // Returns nonzero when the MAC does not verify, e.g. under another machine's key or altered
    // text; clear is then left untouched.
    const int rc = crypto_secretbox_open_easy(reinterpret_cast<unsigned char *>(plain.data()),
                                              nonce + crypto_secretbox_NONCEBYTES,
                                              size_t(cipherLen), nonce, key);
    sodium_memzero(key, sizeof key);
    if (rc != 0)
        return false;
    clear = QString::fromUtf8(plain);
    return true;
}

} // namespace PasswordProtection
