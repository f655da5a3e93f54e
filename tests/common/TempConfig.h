#pragma once
// Directories of the test's own behind the environment variables the programs read, so that
// no user's files are touched. Going, each puts its variables back as they were, so the next
// test starts where the test began (unless another has set them meanwhile).

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <vector>

namespace pcntest
{

// Environment variables set for the lifetime of the object.
class ScopedEnv
{
public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;
    ~ScopedEnv()
    {
        for (auto it = m_set.rbegin(); it != m_set.rend(); ++it) {
            if (qgetenv(it->name) != it->value)
                continue; // someone else's now
            if (it->old.isNull())
                qunsetenv(it->name);
            else
                qputenv(it->name, it->old);
        }
    }
    void set(const char *name, const QString &path)
    {
        const QByteArray value = QFile::encodeName(path);
        m_set.push_back({name, qgetenv(name), value});
        qputenv(name, value);
    }

private:
    struct Variable {
        const char *name;
        QByteArray old, value;
    };
    std::vector<Variable> m_set;
};

// A configuration: PARCELON_CONFIG_DIR (settings, machine key, profile file) in a temporary
// directory and XDG_CONFIG_HOME (autostart entries) beside it.
class TempConfig
{
public:
    // configFolder: where in the directory the configuration lives, "" for the directory
    // itself. The folder is not made: the store makes it as for a first start.
    explicit TempConfig(const QString &configFolder = QStringLiteral("cfg"))
        : m_configDir(configFolder.isEmpty() ? m_dir.path() : m_dir.filePath(configFolder))
    {
        m_env.set("PARCELON_CONFIG_DIR", m_configDir);
        m_env.set("XDG_CONFIG_HOME", xdgConfigHome());
    }

    bool isValid() const { return m_dir.isValid(); }
    void setAutoRemove(bool remove) { m_dir.setAutoRemove(remove); }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }
    QString configDir() const { return m_configDir; }
    QString profileFile() const { return m_configDir + QStringLiteral("/PCN3PF.PCF"); }
    QString xdgConfigHome() const { return m_dir.filePath(QStringLiteral("xdg")); }

private:
    QTemporaryDir m_dir;
    QString m_configDir;
    ScopedEnv m_env;
};

// TMPDIR and XDG_RUNTIME_DIR (the engine's temporary log, its lock) in a temporary directory
// made under the one the test found.
class TempRuntimeDir
{
public:
    TempRuntimeDir()
    {
        m_env.set("TMPDIR", m_dir.path());
        m_env.set("XDG_RUNTIME_DIR", m_dir.path());
    }

    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
    ScopedEnv m_env;
};

} // namespace pcntest
