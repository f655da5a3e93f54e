// Profile records as the engine and the configuration read them: any 5000 bytes decode or
// fail cleanly, a record that decodes comes back the same through encode and decode, and
// the file reader takes any file (short, truncated in a record, garbage counts).

#include "FuzzSplit.h"
#include "config/store/Mdl_FicheiroConf.h"
#include "config/store/PasswordProtection.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir dir;
    static const bool configured = [] {
        // The machine key the password protection uses lives here, not in a real home.
        qputenv("PARCELON_CONFIG_DIR", QFile::encodeName(dir.path()));
        return true;
    }();
    (void)configured;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    ProfileRecord r;
    if (Mdl_FicheiroConf::decodeRecord(bytes, r)) {
        const QByteArray again = Mdl_FicheiroConf::encodeRecord(r);
        if (!again.isEmpty()) {
            fuzzsplit::check(again.size() == Mdl_FicheiroConf::RecordLength, "one record");
            ProfileRecord back;
            fuzzsplit::check(Mdl_FicheiroConf::decodeRecord(again, back), "re-read");
            fuzzsplit::check(back == r, "same record after a round trip");
        }
        QString clear;
        (void)PasswordProtection::unprotect(r.MailPassword, clear);
    }
    (void)Mdl_FicheiroConf::UnscrambleText(QString::fromUtf8(bytes.left(64)));

    // The same bytes as a whole profile file, read the way the engine loads it.
    const QString path = dir.filePath(QStringLiteral("PCN3PF.PCF"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    f.write(bytes);
    f.close();
    HeaderRecord header;
    if (Mdl_FicheiroConf::ReadProfileRecord(path, header, 1)) {
        const qint32 last = qMin<qint32>(header.RecordNumber, qint32(size / 5000 + 2));
        for (qint32 n = 2; n <= last; ++n) {
            ProfileRecord p;
            if (!Mdl_FicheiroConf::ReadProfileRecord(path, p, n))
                fuzzsplit::check(p == ProfileRecord(), "a failed read leaves nothing");
        }
    }
    (void)Mdl_FicheiroConf::FindProfileByName(path, QStringLiteral("x"));
    return 0;
}
