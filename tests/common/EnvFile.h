#pragma once
// A settings file of KEY=VALUE lines that a test-server script writes (mailservers.sh,
// oauthstack.sh), read once. A missing file or key fails the test that asks, never skips it.

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QString>
#include <QTest>

#include <initializer_list>

namespace pcntest
{

class EnvFile
{
public:
    // HINT says how to get the file when it is missing.
    EnvFile(QString path, QString hint) : m_path(std::move(path)), m_hint(std::move(hint)) {}

    const QString &path() const { return m_path; }

    // Lines KEY=VALUE; a value may be wrapped in double quotes.
    static QHash<QString, QString> parse(const QByteArray &text)
    {
        QHash<QString, QString> out;
        for (QByteArray line : text.split('\n')) {
            line = line.trimmed();
            const qsizetype eq = line.indexOf('=');
            if (line.isEmpty() || line.startsWith('#') || eq <= 0)
                continue;
            QByteArray v = line.mid(eq + 1);
            if (v.size() >= 2 && v.startsWith('"') && v.endsWith('"'))
                v = v.mid(1, v.size() - 2);
            out.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(v));
        }
        return out;
    }

    // False with a reason when the file is missing or lacks one of KEYS.
    bool available(std::initializer_list<const char *> keys, QString *why) const
    {
        QString reason = load();
        for (const char *key : keys) {
            if (!reason.isEmpty())
                break;
            if (!m_values.contains(QLatin1String(key)))
                reason = QStringLiteral("%1 has no %2").arg(m_path, QLatin1String(key));
        }
        if (why)
            *why = reason;
        return reason.isEmpty();
    }

    // The value of KEY; an unknown key or a missing file fails the current test.
    QString value(const QString &key) const
    {
        QString reason = load();
        const auto it = m_values.constFind(key);
        if (reason.isEmpty() && it == m_values.constEnd())
            reason = QStringLiteral("%1 has no %2").arg(m_path, key);
        if (!reason.isEmpty()) {
            QTest::qFail(qPrintable(reason), __FILE__, __LINE__);
            return QString();
        }
        return *it;
    }

private:
    QString load() const
    {
        if (!m_loaded) {
            QFile f(m_path);
            if (m_path.isEmpty() || !f.open(QIODevice::ReadOnly))
                return QStringLiteral("settings not found at '%1' (%2)").arg(m_path, m_hint);
            m_values = parse(f.readAll());
            m_loaded = true;
        }
        return QString();
    }

    QString m_path;
    QString m_hint;
    mutable QHash<QString, QString> m_values;
    mutable bool m_loaded = false;
};

} // namespace pcntest
