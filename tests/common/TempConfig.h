#pragma once
// A configuration of the test's own: a temporary directory, PARCELON_CONFIG_DIR (settings,
// machine key, profile file) in it and XDG_CONFIG_HOME (autostart entries) beside it, so
// that no user's files are touched. Going, it puts both variables back as they were, so
// the next test starts where the test began (unless another configuration has been made
// current meanwhile).

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

namespace pcntest
{

class TempConfig
{
public:
    // configFolder: where in the directory the configuration lives, "" for the directory
    // itself. The folder is not made: the store makes it as for a first start.
    explicit TempConfig(const QString &configFolder = QStringLiteral("cfg"))
        : m_configDir(configFolder.isEmpty() ? m_dir.path() : m_dir.filePath(configFolder)),
          m_oldConfig(qgetenv("PARCELON_CONFIG_DIR")), m_oldXdg(qgetenv("XDG_CONFIG_HOME"))
    {
        qputenv("PARCELON_CONFIG_DIR", QFile::encodeName(m_configDir));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(xdgConfigHome()));
    }
    ~TempConfig()
    {
        if (qgetenv("PARCELON_CONFIG_DIR") != QFile::encodeName(m_configDir))
            return;
        restore("PARCELON_CONFIG_DIR", m_oldConfig);
        restore("XDG_CONFIG_HOME", m_oldXdg);
    }
    TempConfig(const TempConfig &) = delete;
    TempConfig &operator=(const TempConfig &) = delete;

    bool isValid() const { return m_dir.isValid(); }
    void setAutoRemove(bool remove) { m_dir.setAutoRemove(remove); }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }
    QString configDir() const { return m_configDir; }
    QString profileFile() const { return m_configDir + QStringLiteral("/PCN3PF.PCF"); }
    QString xdgConfigHome() const { return m_dir.filePath(QStringLiteral("xdg")); }

private:
    static void restore(const char *name, const QByteArray &value)
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }

    QTemporaryDir m_dir;
    QString m_configDir;
    QByteArray m_oldConfig;
    QByteArray m_oldXdg;
};

} // namespace pcntest
