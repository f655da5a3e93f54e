#pragma once

#include "config/store/Mdl_FicheiroConf.h"
#include "engine/client/AgentStateConsts.h"
#include "engine/EngineMessageBox.h"
#include "engine/InboundPush.h"
#include "engine/MailTransport.h"
#include "engine/ProcessingLog.h"
#include "engine/SendJournal.h"
#include "engine/SendRetries.h"

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The agent engine: engine-wide state, the hidden form FrmAgent (run state, Timer1, the
// current profile's session) and the routines of the run loop and of one pass. Everything
// runs on the thread that owns the object; waits yield to its event loop, where client
// calls only set flags.
class AgentEngine : public QObject, public MailHost
{
    Q_OBJECT
public:
    explicit AgentEngine(EngineMessageBox *box, QObject *parent = nullptr);
    ~AgentEngine() override;

    // ---- client operations
    void StartMailAgent();
    void StopMailAgent();
    bool ModeDebug() const override { return m_modeDebug; }
    // Also the mail clients' session states, on standard error (the journal under systemd).
    void SetModeDebug(bool on);
    AgentStateConsts AgentState() const { return m_agentState; }
    QString GetTempLogFileName() const { return m_log.TempLogFileName(); }
    void ClearLogFile() { m_log.ClearTempLog(); }

    // The last ClsStartStopEng client is gone: the form unloads (deferred to the end of a
    // start or a pass that is running). An engine still running is stopped first, so the
    // clients that remain see NotRunning and can start it again.
    void UnloadForm();
    bool FormLoaded() const { return m_formLoaded; }
    bool InPass() const { return m_inPass; }

    // Run exactly one pass per start whatever AutoExit says (pcneng3 --once).
    void SetForceSinglePass(bool on) { m_forceSinglePass = on; }
    // The text of the last failed start, for a caller without a log viewer.
    QString LastStartError() const { return m_lastStartError; }
    bool LastStartSucceeded() const { return m_lastStartSucceeded; }

    // ---- MailHost: what the adapters and the inbound files see of the engine
    void WriteLogLine(LogLevel level, const QString &text) override;
    // Any box, only when ShowErrorMsgs is on (the debug boxes pick icon and title).
    void ShowBox(const QString &text, BoxIcon icon, const QString &title) override;
    void Yield() override;
    QString ActiveProfileName() const override { return ActiveProfileName_; }
    void WriteSessionStartLine() override;
    bool CheckStop() override;
    const MailHostSettings &Settings() const override { return m_settings; }

    // ---- for the pass
    ProcessingLog &Log() { return m_log; }
    bool ShowErrorMsgs() const { return m_log.ShowErrorMsgs; }
    int ActiveMailSystem() const { return ActiveMailSystem_; }
    // The server has just accepted the message of the outbound file being sent: recorded
    // (synced) before anything else happens, so that a crash before the file is renamed
    // or deleted does not send it again. An adapter calls it the moment its send succeeds;
    // the engine calls it after the send otherwise.
    void SendAccepted() override;
    QByteArray MessageIdentity() const override { return m_sendingIdentity; }
    void SetStopHandler(std::function<void()> handler) override
    {
        m_stopHandler = std::move(handler);
    }
    bool StopRequested() const override { return StopRequested_; }

    // ---- the routines of FrmAgent
    void StartAgent();
    bool InitTandril();
    bool ReadSettings();
    bool LoadProfiles();
    void ProccessStopAgent();
    // One pass over every profile, or over the listed ones alone (new mail pushed by their
    // mail system).
    void ExecMailProccess(const QSet<int> *only = nullptr);
    void TimerTick();
    QString RenameToType(const QString &path, const QString &type);

    // ---- settings and profiles as loaded at the last start
    bool ExitAfterProcessing = false;
    qint16 CheckIntervalCount = 0;
    qint16 CheckIntervalUnit = 0;
    QString ProfilesConfigFile;
    std::vector<ProfileRecord> ProfileTable;
    qint32 ProfileCount() const { return qint32(ProfileTable.size()); }

    // Clock and yield, replaceable by tests.
    std::function<QDateTime()> Now;
    std::function<void()> YieldHook;
    // How old an outbound file must be before it is taken (a writer may still be busy).
    qint64 MinFileAgeMs = 1000;
    // How long a message refused for now is tried again before its file is given up
    // (GlobalConfig\SendRetryPeriod: "5d", "36h", "90m", "30s" or days alone).
    static constexpr qint64 kDefaultSendRetryPeriodMs = qint64(5) * 24 * 3600 * 1000;
    qint64 SendRetryPeriodMs = kDefaultSendRetryPeriodMs;

    // Timer1 enabled. With manual ticks (tests) the timer never fires by itself and the
    // caller runs TimerTick while it is enabled.
    bool TimerActive() const { return m_timerEnabled; }
    void SetManualTicks(bool on) { m_manualTicks = on; }

signals:
    // Raised synchronously inside the routine that changed the state.
    void AgentStateChanged(AgentStateConsts state);
    // The form has been unloaded (the process may be able to end now).
    void FormUnloaded();

private:
    // A stop was asked for: the adapter's handler ends any wait on its server at once.
    void NotifyStop()
    {
        if (m_stopHandler)
            m_stopHandler();
        // The watching connections close at once, whatever they wait for.
        for (const auto &push : m_push)
            push->Stop();
    }
    // Between passes: the watchers' connections, and a pass for the profiles with new mail.
    void ServicePush();
    // A pass (of every profile, or of the listed ones), then the timer as the schedule says.
    void RunPass(const QSet<int> *only);
    void StartPush();
    void StopPush();
    void EnableTimer(bool on);
    void StartStopToggle();
    void LoadForm();
    void SetAgentState(AgentStateConsts state);
    void CloseSession();
    void ReleaseRetiredTransports();
    QStringList ListOutboundFiles(const QString &dir, const QString &pattern) const;
    bool FileIsSettled(const QString &path) const;
    // Returns false when the pass must end (a stop, or an error that ends the pass).
    bool ProcessProfile(ProfileRecord &p, int &inactiveCount);
    // Sends one outbound file; false when the files after it must wait for the next pass
    // because the session with the mail server ended.
    bool ProcessOutboundFile(const ProfileRecord &p, const QString &path);
    // A send refused for now: true when the file waits for a later pass (a WARNING line),
    // false when its retry period is over (an ERROR line that says since when).
    bool WaitsForRetry(const QString &path);
    // A sent file is renamed to the processed type or deleted, then its attachment when the
    // profile says so.
    void FinishSentFile(const ProfileRecord &p, const QString &path, const QString &attachment);
    // The attachment path an information file names (empty in send-from-directory mode).
    QString InfoAttachmentPath(const ProfileRecord &p, const QString &path) const;
    bool ExecSendMail(QString &dest, QString &file, QString &subject, QString &text);
    bool PassSuperseded() const;

    EngineMessageBox *m_box;
    ProcessingLog m_log;
    MailHostSettings m_settings;
    QTimer m_timer; // Timer1
    bool m_timerEnabled = false;
    bool m_manualTicks = false;

    AgentStateConsts m_agentState = NotRunning;
    bool m_formLoaded = false;
    bool m_modeDebug = false;
    bool m_forceSinglePass = false;

    // Fields of FrmAgent.
    QDateTime IntervalMark;
    bool FirstPassDone = false;
    bool SessionOpen = false;
    bool StopRequested_ = false;
    QString ActiveProfileName_;
    int ActiveMailSystem_ = 0;
    QString SessionProfileName;

    std::function<void()> m_stopHandler;
    std::optional<SendJournal> m_sendJournal; // of the profile's outbound directory
    std::optional<SendRetries> m_sendRetries; // the same directory's refused-for-now files
    QString m_sendingFile;                    // the outbound file whose message is going out
    QByteArray m_sendingIdentity;             // of m_sendingFile, for its Message-ID
    bool m_sendRecorded = false;

    std::unique_ptr<MailTransport> m_transport;
    std::vector<std::unique_ptr<MailTransport>> m_retired;
    std::vector<std::unique_ptr<InboundPush>> m_push;
    std::vector<std::unique_ptr<InboundPush>> m_retiredPush;
    bool m_inPushService = false;

    bool m_inPass = false;
    bool m_inTick = false;
    bool m_inStart = false;
    bool m_unloadPending = false;
    quint64 m_startGeneration = 0;
    quint64 m_passGeneration = 0;
    QString m_lastStartError;
    bool m_lastStartSucceeded = false;
};
