/*
 * Runs a mail agent that moves files between profile directories and mail servers on a 100 ms
 * timer. A start reads global settings, loads the profile table, creates push sources and enables
 * the timer. Each tick either waits out the check interval while servicing push sources, or runs a
 * pass. A pass visits each enabled profile: it opens a transport session, sends settled outbound
 * files under a send journal and a retry record, then fetches inbound mail and closes the session.
 * Yield runs events, so a stop, restart or unload can arrive mid-pass; re-entry flags, start
 * generations and retired lists delay teardown of anything still on the call stack to a safe
 * point.
 */
#include "engine/AgentEngine.h"

#include "config/store/AutoExitSetting.h"
#include "config/store/MdlRegistry.h"
#include "config/store/PeriodSetting.h"
#include "engine/FileErrors.h"
#include "engine/FileNaming.h"
#include "engine/InboundFiles.h"
#include "engine/MailSystems.h"
#include "engine/MailTransport.h"
#include "engine/OutboundSources.h"
#include "mailengine/mime/MimeParser.h"
#include "mailengine/socket/ProtocolLog.h"
#include "mailengine/socket/ReplyWait.h"
#include "support/fileops/FileFunctions.h"
#include "support/fileops/FileList.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <cerrno>
#include <limits>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace
{

// Prefixes put in front of each log line by level; Debug lines get none.
const QString kInformation = QStringLiteral("INFORMATION: ");
const QString kError = QStringLiteral("ERROR:\t ");
const QString kAlert = QStringLiteral("ALERT:\t ");
const QString kWarning = QStringLiteral("WARNING:\t ");
const QString kGlobalConfig = QStringLiteral("GlobalConfig");

// Every global setting lives under the same "GlobalConfig" product section.
QString ReadGlobal(const char *name)
{
    return MdlRegistry::ReadProductValue(kGlobalConfig, QLatin1String(name));
}

// Fails without touching out when v does not fit; e.g. 40000 or -40000 return false, 120 stores
// 120.
bool ToInt16(qint64 v, qint16 &out)
{
    if (v < std::numeric_limits<qint16>::min() || v > std::numeric_limits<qint16>::max())
        return false;
    out = qint16(v);
    return true;
}

} // namespace

// Now and YieldHook are replaceable hooks, defaulting to the wall clock and to processing pending
// Qt events; the log's own Yield goes through Yield so a replaced hook covers logging too.
AgentEngine::AgentEngine(EngineMessageBox *box, QObject *parent)
    : QObject(parent), Now([] { return QDateTime::currentDateTime(); }),
      YieldHook([] { QCoreApplication::processEvents(); }), m_box(box), m_log(box)
{
    m_log.Yield = [this] { Yield(); };
    // The tick only polls; the real wait between passes is counted in TimerTick against
    // IntervalMark.
    m_timer.setInterval(100);
    connect(&m_timer, &QTimer::timeout, this, &AgentEngine::TimerTick);
}

// The timer goes first so no tick can run during teardown; push sources are stopped before their
// retired list is freed, and the session is closed only if one is open.
AgentEngine::~AgentEngine()
{
    EnableTimer(false);
    StopPush();
    m_retiredPush.clear();
    if (m_transport && SessionOpen)
        m_transport->CloseSession();
    m_transport.reset();
    m_retired.clear();
    m_log.Unload();
}

// The wish is recorded even when m_manualTicks keeps the QTimer stopped; in that mode ticks must
// come from outside.
void AgentEngine::EnableTimer(bool on)
{
    m_timerEnabled = on;
    if (on && !m_manualTicks)
        m_timer.start();
    else
        m_timer.stop();
}

// Anything can happen across a call here, including a stop, a restart or an unload, so callers
// re-check their state after it.
void AgentEngine::Yield()
{
    if (YieldHook)
        YieldHook();
}

void AgentEngine::WriteLogLine(LogLevel level, const QString &text)
{
    switch (level) {
    case LogLevel::Information:
        m_log.WriteLog(kInformation + text);
        break;
    case LogLevel::Error:
        m_log.WriteLog(kError + text);
        break;
    case LogLevel::Alert:
        m_log.WriteLog(kAlert + text);
        break;
    case LogLevel::Warning:
        m_log.WriteLog(kWarning + text);
        break;
    case LogLevel::Debug:
        m_log.WriteLog(text);
        break;
    }
}

void AgentEngine::ShowBox(const QString &text, BoxIcon icon, const QString &title)
{
    // Boxes appear only when ShowErrorMsgs read from the settings is 1; the log line is written
    // either way.
    if (m_log.ShowErrorMsgs)
        m_box->Show(text, icon, title);
}

void AgentEngine::SetAgentState(AgentStateConsts state)
{
    // The signal is emitted on every call, even when the state does not change.
    m_agentState = state;
    emit AgentStateChanged(state);
}

// ---------------------------------------------------------------- client operations

void AgentEngine::StartMailAgent()
{
    // Acts only from NotRunning; the first call loads the form, whose load starts the agent
    // itself.
    if (m_agentState != NotRunning)
        return;
    if (!m_formLoaded)
        LoadForm();
    else
        StartStopToggle();
}

void AgentEngine::StopMailAgent()
{
    if (m_agentState == Running)
        StartStopToggle();
}

// A stop only raises the flag and notifies; the actual stop happens at the next CheckStop, tick or
// end of pass.
void AgentEngine::StartStopToggle()
{
    if (m_agentState == Running) {
        StopRequested_ = true;
        NotifyStop();
    } else {
        StopRequested_ = false;
        StartAgent();
    }
}

void AgentEngine::LoadForm()
{
    m_formLoaded = true;
    m_unloadPending = false;
    StartAgent();
}

// Tears down everything a load set up and resets the schedule, unless a start, tick or pass is
// running below, in which case it only asks for a stop and leaves the unload to that frame.
void AgentEngine::UnloadForm()
{
    if (!m_formLoaded)
        return;
    if (m_inPass || m_inTick || m_inStart) {
        // The start or the pass is on the stack below us; it unloads the form when it
        // returns.
        m_unloadPending = true;
        StopRequested_ = true;
        NotifyStop();
        return;
    }
    m_unloadPending = false;
    StopPush();
    m_retiredPush.clear();
    // Nobody is left to stop a running engine, and a state stuck at Running would make
    // every later start request a no-op.
    if (m_agentState == Running)
        ProccessStopAgent();
    EnableTimer(false);
    if (m_transport && SessionOpen)
        m_transport->CloseSession();
    m_transport.reset();
    m_retired.clear();
    m_log.Unload();
    // With no mark and no first pass done, the next load runs a pass at its first tick.
    IntervalMark = QDateTime();
    FirstPassDone = false;
    SessionOpen = false;
    StopRequested_ = false;
    ActiveProfileName_.clear();
    ActiveMailSystem_ = 0;
    SessionProfileName.clear();
    m_formLoaded = false;
    emit FormUnloaded();
}

// ---------------------------------------------------------------- start and stop

void AgentEngine::StartAgent()
{
    // The timer stays off while settings are read so no tick runs a pass on a half-started engine.
    EnableTimer(false);
    SessionProfileName.clear();
    // Cleared before the start, not after it: a stop asked for while the start reads its
    // settings must still stop the engine.
    StopRequested_ = false;
    // Each start gets a new generation; a pass begun under an older one sees itself superseded and
    // stops.
    ++m_startGeneration;
    m_inStart = true;
    // Running is set before the settings are read; a failed start goes back to NotRunning through
    // ProccessStopAgent.
    SetAgentState(Running);
    if (InitTandril()) {
        SessionOpen = false;
        StartPush();
        EnableTimer(true);
    }
    m_inStart = false;
    // An unload asked for during the start is carried out now, unless a pass or tick is still
    // below and will do it.
    if (m_unloadPending && !m_inPass && !m_inTick)
        UnloadForm();
}

// Three checks in order, settings, profile file, profile records; each failure logs, shows a box,
// keeps its text in m_lastStartError and stops the agent, returning false.
bool AgentEngine::InitTandril()
{
    m_lastStartError.clear();
    m_lastStartSucceeded = false;
    Yield();
    if (!ReadSettings()) {
        const QString text =
            QStringLiteral("Error Starting Parcelon Agent: Error reading Registry");
        LogError(text);
        Box(text);
        m_lastStartError = text;
        ProccessStopAgent();
        return false;
    }
    m_log.WriteLog(ProcessingLog::RuleLine());
    LogInformation(QStringLiteral("Starting Parcelon Agent"));
    if (!FileFunctions::FileExists(ProfilesConfigFile)) {
        const QString text = QStringLiteral("Configuration File Not Found: ") + ProfilesConfigFile;
        LogInformation(text);
        Box(text);
        m_lastStartError = text;
        ProccessStopAgent();
        return false;
    }
    if (!LoadProfiles()) {
        const QString text = QStringLiteral("Error Starting Parcelon Agent");
        LogError(text);
        Box(text);
        // Keeps the more specific message that LoadProfiles may already have set.
        if (m_lastStartError.isEmpty())
            m_lastStartError = text;
        ProccessStopAgent();
        return false;
    }
    LogInformation(QStringLiteral("Parcelon Agent Started"));
    Yield();
    m_lastStartSucceeded = true;
    return true;
}

// Fails only when AutoExit is missing or its count or unit does not fit 16 bits; every other
// setting falls back to a default.
bool AgentEngine::ReadSettings()
{
    const QString autoExit = ReadGlobal("AutoExit");
    if (autoExit.isEmpty())
        return false;
    const AutoExitSetting::Schedule schedule = AutoExitSetting::Parse(autoExit);
    // Either a single pass and exit, or a repeating schedule of CheckIntervalCount units.
    if (schedule.form() == AutoExitSetting::Form::ExitAfterProcessing) {
        ExitAfterProcessing = true;
    } else {
        // "0" reads as count 0: one pass.
        qint16 count = 0;
        qint16 unit = 0;
        if (!ToInt16(schedule.count, count) || !ToInt16(schedule.unit, unit))
            return false;
        ExitAfterProcessing = false;
        CheckIntervalCount = count;
        CheckIntervalUnit = unit;
    }
    // A forced single pass overrides a repeating schedule read from the settings.
    if (m_forceSinglePass)
        ExitAfterProcessing = true;
    // Only a leading number of exactly 1 switches these on; anything else leaves them off.
    m_log.ShowErrorMsgs = AutoExitSetting::LeadingNumber(ReadGlobal("ShowErrorMsgs")) == 1;
    m_log.UseLogFile = AutoExitSetting::LeadingNumber(ReadGlobal("UseLogFile")) == 1;
    m_log.LogFileName = ReadGlobal("LogFileName");
    ProfilesConfigFile = ReadGlobal("ProfilesConfigFile");
    m_settings.SendmailCommand = ReadGlobal("SendmailCommand").trimmed();
    if (m_settings.SendmailCommand.isEmpty())
        m_settings.SendmailCommand = QStringLiteral("/usr/sbin/sendmail -oi -t");
    // As long as mail servers keep a message they cannot deliver yet.
    const qint64 retry = PeriodSetting::Milliseconds(ReadGlobal("SendRetryPeriod"));
    // A negative period falls back to the default.
    SendRetryPeriodMs = retry >= 0 ? retry : kDefaultSendRetryPeriodMs;
    // Bytes a second a server's answer must keep up once the time-out has passed, so that
    // a server dripping its answer cannot hold a pass; 0 switches the floor off.
    bool rateOk = false;
    const qint64 floorRate = ReadGlobal("ReplyFloorRate").trimmed().toLongLong(&rateOk);
    // Not a number or negative gives the ReplyWait default; 0 is kept and turns the floor off.
    ReplyWait::SetDefaultFloorRate(rateOk && floorRate >= 0 ? floorRate
                                                            : ReplyWait::kDefaultFloorRate);
    // Past this size a message is filed whole, as received, without being taken apart.
    // Missing or not a number of megabytes: the default.
    bool sizeOk = false;
    const qint64 maxMb = ReadGlobal("MaxMessageSizeMB").trimmed().toLongLong(&sizeOk);
    // Megabytes become bytes by a shift of 20, e.g. 25 gives 26214400; zero, negative, non-numeric
    // or above 1048576 pass 0.
    mime::SetMaxMessageSize(sizeOk && maxMb > 0 && maxMb <= 1048576 ? maxMb << 20 : 0);
    // Not yet stored by the configuration: the profile file beside the settings, where the
    // configuration creates it.
    if (ProfilesConfigFile.trimmed().isEmpty())
        ProfilesConfigFile = Mdl_FicheiroConf::profileFilePath();
    return true;
}

void AgentEngine::SetModeDebug(bool on)
{
    m_modeDebug = on;
    protocollog::SetDebug(on);
}

// Record 1 is a header whose RecordNumber is the last record; profiles are records 2 to that
// number, so a RecordNumber of 4 yields three profiles. The new table replaces ProfileTable only
// when every record reads, so a bad record leaves the old table.
bool AgentEngine::LoadProfiles()
{
    LogInformation(QStringLiteral("Reading Configuration File: \"PCN3PF.PCF\""));
    const QString noProfiles = QStringLiteral("There are no configured profiles");
    if (!FileFunctions::FileExists(ProfilesConfigFile)) {
        LogInformation(noProfiles);
        Box(noProfiles);
        m_lastStartError = noProfiles;
        return false;
    }
    auto fail = [this] {
        const QString text =
            QStringLiteral("Error reading configuration file: \"") + ProfilesConfigFile + '"';
        LogError(text);
        Box(text);
        m_lastStartError = text;
        return false;
    };
    HeaderRecord header;
    if (!Mdl_FicheiroConf::ReadProfileRecord(ProfilesConfigFile, header, 1))
        return fail();
    const qint32 n = header.RecordNumber;
    // A header alone is a valid file with no profiles: the table empties and the start succeeds.
    if (n < 2) {
        ProfileTable.clear();
        LogInformation(noProfiles);
        Box(noProfiles);
        LogInformation(QStringLiteral("Configuration File OK"));
        return true;
    }
    std::vector<ProfileRecord> table;
    for (qint32 r = 2; r <= n; ++r) {
        ProfileRecord p;
        if (!Mdl_FicheiroConf::ReadProfileRecord(ProfilesConfigFile, p, r))
            return fail();
        // Mail-system defaults are filled in before the profile is stored.
        MailSystems::ApplyProfileDefaults(p);
        table.push_back(std::move(p));
    }
    ProfileTable = std::move(table);
    LogInformation(QStringLiteral("Configuration File OK"));
    return true;
}

// Moves the adapter to m_retired rather than freeing it; ReleaseRetiredTransports, the pass's exit
// and the destructor free it.
void AgentEngine::CloseSession()
{
    if (m_transport) {
        m_transport->CloseSession();
        // The adapter may be the caller (a stop at its check point): it goes at the next
        // safe point, not now.
        m_retired.push_back(std::move(m_transport));
    }
}

void AgentEngine::ReleaseRetiredTransports()
{
    m_retired.clear();
}

// Does not clear StopRequested_; the next start clears it.
void AgentEngine::ProccessStopAgent()
{
    if (SessionOpen) {
        CloseSession();
        SessionOpen = false;
    }
    if (!SessionProfileName.isEmpty())
        LogInformation(QStringLiteral("Stopping Session with the Profile: ") + SessionProfileName);
    EnableTimer(false);
    StopPush();
    LogInformation(QStringLiteral("Parcelon Agent Stopped"));
    SetAgentState(NotRunning);
}

// Called between steps of a pass so a stop request ends the agent at a point where the session can
// be closed.
bool AgentEngine::CheckStop()
{
    if (StopRequested_ && m_agentState == Running) {
        ProccessStopAgent();
        return true;
    }
    return false;
}

void AgentEngine::WriteSessionStartLine()
{
    // Writes the session lines only when the profile changes, so repeated files of one profile log
    // one start.
    if (SessionProfileName == ActiveProfileName_)
        return;
    if (!SessionProfileName.isEmpty())
        LogInformation(QStringLiteral("Stopping Session with the Profile: ") + SessionProfileName);
    LogInformation(QStringLiteral("Starting Session with the Profile: ") + ActiveProfileName_);
    SessionProfileName = ActiveProfileName_;
    if (m_transport)
        m_transport->SessionStarted();
}

// ---------------------------------------------------------------- the schedule

void AgentEngine::TimerTick()
{
    // A Yield inside a pass or tick can deliver another timeout; that nested tick does nothing.
    if (m_inTick || m_inPass)
        return;
    m_inTick = true;
    // Leaving the tick by any return clears the flag and carries out an unload asked for
    // meanwhile.
    struct Leave {
        AgentEngine *e;
        ~Leave()
        {
            e->m_inTick = false;
            if (e->m_unloadPending)
                e->UnloadForm();
        }
    } leave{this};

    Yield();
    // Retired push sources are freed only when no Service call is on the stack.
    if (!m_inPushService)
        m_retiredPush.clear();
    if (!m_formLoaded)
        return;
    if (StopRequested_ && m_agentState == Running) {
        ProccessStopAgent();
        return;
    }
    // Example with count 5 and unit 1: the first tick after a pass sets the mark, ticks within 300
    // s only service push sources, and the first tick past 300 s clears the mark and runs a pass.
    // A unit other than 0, 1 or 2 gives a zero wait.
    if (!ExitAfterProcessing) {
        if (IntervalMark.isValid()) {
            qint64 unit = 0;
            switch (CheckIntervalUnit) {
            case 0:
                unit = 1;
                break;
            case 1:
                unit = 60;
                break;
            case 2:
                unit = 3600;
                break;
            default:
                unit = 0;
                break;
            }
            if (IntervalMark.secsTo(Now()) < qint64(CheckIntervalCount) * unit) {
                ServicePush();
                return;
            }
            IntervalMark = QDateTime();
        } else {
            IntervalMark = Now();
            // The very first tick of a load runs a pass at once; afterwards an unset mark means a
            // pass just ended.
            if (FirstPassDone) {
                ServicePush();
                return;
            }
            FirstPassDone = true;
        }
    }
    // Single-pass mode skips the interval and runs a pass at every tick it reaches.
    RunPass(nullptr);
}

// only holds profile indices from push sources for a partial pass; null means every profile.
void AgentEngine::RunPass(const QSet<int> *only)
{
    EnableTimer(false);
    // Captured before the pass; Yield inside it may run a stop and a new start.
    const quint64 generation = m_startGeneration;
    ExecMailProccess(only);
    Yield();
    if (generation != m_startGeneration)
        return; // stopped and started again while the pass ran: that start owns the timer
    if (StopRequested_ && m_agentState == Running) {
        ProccessStopAgent();
        return;
    }
    // Only a full pass in single-pass mode, or with a zero count, ends the agent; a pass triggered
    // by pushed mail never does.
    if (!only && (ExitAfterProcessing || CheckIntervalCount == 0)) {
        StopRequested_ = true;
        if (m_agentState == Running)
            ProccessStopAgent();
        return;
    }
    if (!StopRequested_)
        EnableTimer(true);
}

// ---------------------------------------------------------------- new mail pushed

void AgentEngine::StartPush()
{
    // Stopped first so a restart never leaves two sets of push sources running.
    StopPush();
    // Only on a schedule: a single pass has nothing to wait for.
    if (ExitAfterProcessing || CheckIntervalCount == 0)
        return;
    // One push registry call builds sources for the whole profile table.
    m_push = InboundPushRegistry::CreateAll(*this, ProfileTable);
}

void AgentEngine::StopPush()
{
    for (auto &push : m_push) {
        push->Stop();
        // It may be below us on the stack (a wait in Service): released at a safe point.
        m_retiredPush.push_back(std::move(push));
    }
    m_push.clear();
}

void AgentEngine::ServicePush()
{
    // Nothing to do without sources, when not running, or when a stop is pending.
    if (m_push.empty() || m_agentState != Running || StopRequested_)
        return;
    m_inPushService = true;
    // A stop raised inside one source's Service skips the remaining sources.
    for (size_t i = 0; i < m_push.size() && !StopRequested_; ++i)
        m_push[i]->Service();
    m_inPushService = false;
    if (StopRequested_) {
        if (m_agentState == Running)
            ProccessStopAgent();
        return;
    }
    // A set so that two sources reporting the same profile run it once.
    QSet<int> ready;
    for (const auto &push : m_push) {
        for (int index : push->TakeNewMail())
            ready.insert(index);
    }
    if (!ready.isEmpty())
        RunPass(&ready);
}

// ---------------------------------------------------------------- one pass

bool AgentEngine::PassSuperseded() const
{
    // A pass belongs to the start current when it began; a restart or an unload fails every later
    // check.
    return m_passGeneration != m_startGeneration || !m_formLoaded;
}

void AgentEngine::ExecMailProccess(const QSet<int> *only)
{
    m_inPass = true;
    m_passGeneration = m_startGeneration;
    // On every exit an adapter without an open session is dropped and retired adapters are freed,
    // since no pass is left on the stack to use them.
    struct Leave {
        AgentEngine *e;
        ~Leave()
        {
            e->m_inPass = false;
            if (e->m_transport && !e->SessionOpen)
                e->m_transport.reset();
            e->ReleaseRetiredTransports();
#ifdef __GLIBC__
            // A pass leaves its message buffers' space free but scattered in the heap;
            // without handing it back, a long-running engine's resident size creeps up.
            malloc_trim(0);
#endif
        }
    } leave{this};

    const QString noActive = QStringLiteral("There Not Exist Active Profiles");
    // An empty table in a full pass asks for a stop, so RunPass ends the agent.
    if (ProfileTable.empty() && !only) {
        StopRequested_ = true;
        LogInformation(noActive);
    }
    int inactive = 0;
    for (size_t i = 0; i < ProfileTable.size(); ++i) {
        // A partial pass skips profiles without new mail; those are not counted as inactive.
        if (only && !only->contains(int(i)))
            continue;
        if (CheckStop() || PassSuperseded())
            return;
        Yield();
        // Checked again after Yield because a start during it may shrink or replace the table.
        if (PassSuperseded() || i >= ProfileTable.size())
            return;
        // A copy: a start while we yield may replace the table under us.
        ProfileRecord p = ProfileTable[i];
        ActiveProfileName_ = p.ProfileName;
        if (!p.Enabled) {
            Yield();
            ++inactive;
        } else {
            bool disabled = false;
            // ProcessProfile clears Enabled on a refused logon; the table copy is disabled only if
            // the pass still belongs to the current start, so later passes skip it.
            const bool goOn = ProcessProfile(p, inactive);
            disabled = !p.Enabled;
            if (disabled && !PassSuperseded() && i < ProfileTable.size())
                ProfileTable[i].Enabled = false;
            // false from ProcessProfile aborts the rest of the pass.
            if (!goOn)
                return;
        }
        if (StopRequested_)
            break;
    }
    // When every profile was disabled or refused in a full pass, the agent stops after it.
    if (!only && inactive == ProfileCount()) {
        StopRequested_ = true;
        LogInformation(noActive);
    }
}

QStringList AgentEngine::ListOutboundFiles(const QString &dir, const QString &pattern) const
{
    return FileList::listMatchingFiles(dir, pattern);
}

// A file is sent only once it has been left alone for MinFileAgeMs, so one still being written
// waits for a later pass.
bool AgentEngine::FileIsSettled(const QString &path) const
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return false; // gone since the list was made (taken by someone else)
    const QDateTime modified = info.lastModified();
    const QDateTime now = QDateTime::currentDateTime();
    const qint64 age = modified.msecsTo(now);
    // A time far in the future is a clock or copy artefact, not a writer at work.
    return age >= MinFileAgeMs || age < -60 * 1000;
}

// Returns true to go on with the next profile and false to abort the pass; missing directories and
// failed sessions skip only this profile.
bool AgentEngine::ProcessProfile(ProfileRecord &p, int &inactive)
{
    if (p.ProcessInbound && !FileFunctions::DirExists(p.InboundDir)) {
        const QString text = QStringLiteral("Profile: ") + QStringLiteral(" '") + p.ProfileName +
                             QStringLiteral("' ") +
                             QStringLiteral("Inbound Directory Not Found: ") + p.InboundDir;
        LogError(text);
        Box(text);
        return true;
    }
    if (p.ProcessOutbound && !FileFunctions::DirExists(p.OutboundDir)) {
        const QString text = QStringLiteral("Profile: ") + QStringLiteral(" '") + p.ProfileName +
                             QStringLiteral("' ") +
                             QStringLiteral("Outbound Directory Not Found: ") + p.OutboundDir;
        LogError(text);
        Box(text);
        return true;
    }
    // Only a warning: the inbound mail is still fetched.
    if (p.ProcessInbound && !p.CreateAttachmentFiles && !p.CreateResultFiles) {
        const QString text =
            QStringLiteral("WARNING! No files will be created for inbound messages");
        LogAlert(text);
        Box(text);
    }
    QStringList files;
    // Listed before the session opens; each file is checked again for settling as it comes up.
    if (p.ProcessOutbound)
        files = ListOutboundFiles(p.OutboundDir, p.OutboundFileType);

    ActiveMailSystem_ = p.MailSystem;
    // Retired adapters from earlier profiles are freed before a new adapter is made.
    ReleaseRetiredTransports();
    m_transport = MailTransportRegistry::Create(p.MailSystem, *this);
    // A mail system with no adapter ends the whole pass, not just this profile.
    if (!m_transport) {
        qWarning("pcneng3: no mail transport for mail system %d (profile %s)", int(p.MailSystem),
                 qPrintable(p.ProfileName));
        return false;
    }
    // Failed skips the profile for this pass, LogonRefused disables it and counts it inactive, and
    // PassError aborts the pass; each moves the adapter to m_retired.
    switch (m_transport->OpenSession(p)) {
    case SessionOpenResult::Opened:
        break;
    case SessionOpenResult::Failed:
        m_retired.push_back(std::move(m_transport));
        return true;
    case SessionOpenResult::LogonRefused: {
        m_retired.push_back(std::move(m_transport));
        p.Enabled = false;
        ++inactive;
        const QString text =
            QStringLiteral("Cannot Start Session With The Profile: ") + p.WinMsgProfile;
        LogError(text);
        Box(text);
        return true;
    }
    case SessionOpenResult::PassError:
        m_retired.push_back(std::move(m_transport));
        return false;
    }
    if (PassSuperseded())
        return false;
    Yield();
    // Marked open only after the pass is known to be still current.
    SessionOpen = true;
    Yield();

    if (p.ProcessOutbound && !files.isEmpty()) {
        QString dir = p.OutboundDir;
        if (!dir.endsWith(QLatin1Char('/')))
            dir += QLatin1Char('/');
        // A directory where a sent file can be neither renamed nor deleted would have it
        // sent again at every pass: nothing goes out of it until it is writable again.
        if (::access(QFile::encodeName(p.OutboundDir).constData(), W_OK | X_OK) != 0) {
            const QString text = QStringLiteral("Profile: ") + QStringLiteral(" '") +
                                 p.ProfileName + QStringLiteral("' ") +
                                 QStringLiteral("Outbound Directory Not Writable: ") +
                                 p.OutboundDir;
            LogError(text);
            Box(text);
            files.clear();
        }
        // The journal and the retry record belong to the outbound directory and are loaded fresh
        // for each pass.
        m_sendJournal.emplace(p.OutboundDir);
        m_sendJournal->Load();
        m_sendRetries.emplace(p.OutboundDir);
        m_sendRetries->Load();
        // Closed on every way out of the loop, so an empty journal does not stay behind.
        const auto closeJournal = qScopeGuard([this] {
            m_sendJournal.reset();
            m_sendRetries.reset();
        });
        for (const QString &name : files) {
            // A lost session or a newer start stops the sending and the pass.
            if (PassSuperseded() || !SessionOpen)
                return false;
            const QString path = dir + name;
            if (!FileIsSettled(path))
                continue; // waits for the next pass
            // The session line is written only once a file is actually about to go.
            WriteSessionStartLine();
            if (CheckStop())
                return false;
            // A file journaled as accepted is finished without being sent again.
            if (m_sendJournal->WasAccepted(path)) {
                // The server took it before the last run could rename it: finish it now.
                LogInformation(QStringLiteral("Message Already Sent, Not Sending It Again: ") +
                               path);
                FinishSentFile(p, path, InfoAttachmentPath(p, path));
                continue;
            }
            // false means the session ended, so the profile's remaining files wait.
            if (!ProcessOutboundFile(p, path))
                break; // the rest waits for the next pass
        }
    }
    Yield();
    if (PassSuperseded())
        return false;
    // Inbound runs after outbound, and only while the session opened above is still up.
    if (p.ProcessInbound && m_transport && SessionOpen) {
        // Hidden temporaries of a run that was killed while filing a message.
        if (const int n = RemoveStaleTemporaries(p.InboundDir))
            LogInformation(QStringLiteral("Removed Stale Temporary Files: ") + QString::number(n) +
                           QStringLiteral(" In ") + p.InboundDir);
        m_transport->GetMail(p.InboundDir, p.InboundFileType, p.CreateResultFiles,
                             p.CreateAttachmentFiles, p.ResultFileType);
    }
    if (SessionOpen)
        CloseSession();
    SessionOpen = false;
    Yield();
    return true;
}

bool AgentEngine::ExecSendMail(QString &dest, QString &file, QString &subject, QString &text)
{
    if (!m_transport)
        return false;
    return m_transport->SendMail(dest, file, subject, text);
}

// Mode 2 reads the address, attachment, subject and text from lines of the file; any other mode
// sends the file itself to the profile's fixed recipient. Returns false only when the session
// ended, so the caller stops sending this profile's files.
bool AgentEngine::ProcessOutboundFile(const ProfileRecord &p, const QString &path)
{
    QString dest;
    QString attachment;
    QString subject;
    QString text;
    if (p.OutboundMode == 2) {
        LogInformation(QStringLiteral("Processing File: ") + path);
        auto invalid = [&](const QString &what) {
            LogError(what + path);
            // A file with no address or attachment is renamed to type BAD and the caller moves on
            // to the next file.
            const QString n = RenameToType(path, QStringLiteral("BAD"));
            LogInformation(QStringLiteral("Changing File Name To: ") + n);
            Box(what + path);
            return true;
        };
        // Read once: every field comes from the same version of the file.
        const QByteArray info = ReadInfoFile(path).value_or(QByteArray());
        auto field = [&](int line, const QString &sep1, const QString &sep2) {
            return StripLineBreaks(ExtractInfoFieldFromText(info, line, sep1, sep2));
        };
        dest = field(p.AddressLine, p.AddressSep1, p.AddressSep2);
        if (dest.isEmpty())
            return invalid(QStringLiteral("Invalid Destination Address In File: "));
        attachment = field(p.AttachmentLine, p.AttachmentSep1, p.AttachmentSep2);
        if (attachment.isEmpty())
            return invalid(QStringLiteral("Invalid Attachment Name In File: "));
        // A line number of 0 means the field is absent.
        if (p.SubjectLine != 0)
            subject = field(p.SubjectLine, p.SubjectSep1, p.SubjectSep2);
        if (p.MessageLine != 0)
            text = field(p.MessageLine, p.MessageSep1, p.MessageSep2);
    } else {
        LogInformation(QStringLiteral("Sending New Message"));
        dest = StripLineBreaks(p.SendRecipient);
        attachment = path;
        subject = StripLineBreaks(p.SendSubject);
        text = p.SendMessageText;
    }
    LogInformation(QStringLiteral("Destination Address: ") + dest);
    LogInformation(QStringLiteral("Attachment File: ") + attachment);
    const QString attachmentPath = attachment;

    // m_sendingFile and m_sendRecorded let SendAccepted be reached more than once for one file yet
    // write the journal only the first time.
    m_sendingFile = path;
    m_sendRecorded = false;
    // Described before the send: the Message-ID and the journal's note name the same
    // version of the file, and noting the acceptance is then a write and a sync alone.
    m_sendingIdentity.clear();
    if (m_sendJournal && m_sendJournal->Prepare(path))
        m_sendingIdentity = p.ProfileName.toUtf8() + '\0' + m_sendJournal->PreparedIdentity();
    const bool sent = ExecSendMail(dest, attachment, subject, text);
    if (sent)
        SendAccepted();
    m_sendingFile.clear();
    m_sendingIdentity.clear();
    if (!sent && StopRequested_) {
        // Given up for a stop, not refused: the file waits for the next pass (the loop
        // ends at its own check).
        CheckStop();
        return true;
    }
    // A Final failure, or a refusal past the retry period, renames the file to BAD; a refusal
    // within the period leaves it. Without an adapter the failure counts as Final.
    if (!sent) {
        const SendFailure failure =
            m_transport ? m_transport->LastSendFailure() : SendFailure::Final;
        if (failure != SendFailure::Final && WaitsForRetry(path)) {
            if (failure != SendFailure::SessionEnded)
                return true;
            LogWarning(QStringLiteral(
                "The Session With The Mail Server Ended, The Other Files Wait For The Next Pass"));
            return false;
        }
        if (m_sendRetries)
            m_sendRetries->Forget(path);
        const QString n = RenameToType(path, QStringLiteral("BAD"));
        LogInformation(QStringLiteral("Changing File Name To: ") + n);
        Yield();
        // Even after the BAD rename, an ended session stops the profile's remaining files.
        return failure != SendFailure::SessionEnded;
    }
    // In mode 2 the attachment named in the file may be deleted as well.
    FinishSentFile(p, path, p.OutboundMode == 2 ? attachmentPath : QString());
    return true;
}

// Returns true while the file's first refusal is younger than SendRetryPeriodMs; e.g. with a
// three-day period, a file first refused one day ago waits. Without a retry record the first
// refusal is now, so the file waits; a period of 0 never waits.
bool AgentEngine::WaitsForRetry(const QString &path)
{
    const QDateTime now = Now();
    int err = 0;
    const QDateTime first = m_sendRetries ? m_sendRetries->FirstRefusal(path, now, err) : now;
    // A missing retry file is not an error worth logging.
    if (err != 0 && err != ENOENT) {
        // Without its first time the file still waits; its period starts again next time.
        const FileError e = FileErrorFromErrno(err);
        LogError(FileErrorLogText(e) + QStringLiteral(": ") + m_sendRetries->FilePath());
    }
    if (first.msecsTo(now) < SendRetryPeriodMs) {
        LogWarning(QStringLiteral("Message Not Accepted For Now, The File Waits For The Next "
                                  "Pass: ") +
                   path);
        return true;
    }
    LogError(QStringLiteral("Message Not Accepted Within The Retry Period, Refused Since ") +
             first.toLocalTime().toString(QStringLiteral("dd-MM-yyyy hh:mm:ss")) +
             QStringLiteral(": ") + path);
    return false;
}

void AgentEngine::SendAccepted()
{
    // Needs a file in flight, no earlier record for it and an open journal.
    if (m_sendingFile.isEmpty() || m_sendRecorded || !m_sendJournal)
        return;
    m_sendRecorded = true;
    const int err = m_sendJournal->RecordAccepted();
    // A file taken away has nothing left to protect.
    if (err != 0 && err != ENOENT) {
        // The message is out; only the protection against a crash before the rename is
        // missing. Said once, and the pass goes on.
        const FileError e = FileErrorFromErrno(err);
        LogError(FileErrorLogText(e) + QStringLiteral(": ") + m_sendJournal->FilePath());
    }
}

// Re-reads the attachment name from the file, for a file finished from the journal without a send;
// empty outside mode 2.
QString AgentEngine::InfoAttachmentPath(const ProfileRecord &p, const QString &path) const
{
    if (p.OutboundMode != 2)
        return QString();
    return StripLineBreaks(
        ExtractInfoField(path, p.AttachmentLine, p.AttachmentSep1, p.AttachmentSep2));
}

// The file is renamed to ProcessedFileType, or deleted when that is empty. The journal and retry
// entries are forgotten only when that works, so a file left in place stays noted as accepted and
// is not sent again.
void AgentEngine::FinishSentFile(const ProfileRecord &p, const QString &path,
                                 const QString &attachment)
{
    auto cannotDelete = [this](const QString &file) {
        LogError(QStringLiteral("Cannot Delete The File: ") + file);
        Box(QStringLiteral("Error: ") + QStringLiteral("Cannot Delete The File: ") + file);
    };
    bool done = false;
    if (!p.ProcessedFileType.isEmpty()) {
        done = !RenameToType(path, p.ProcessedFileType).isEmpty();
    } else if (QFile::remove(path)) {
        done = true;
    } else {
        cannotDelete(path);
    }
    if (done && m_sendJournal)
        m_sendJournal->Forget(path);
    if (done && m_sendRetries)
        m_sendRetries->Forget(path);
    // The attachment is deleted even when the file itself could not be renamed or deleted.
    if (p.OutboundMode == 2 && p.DeleteAttachmentFile && !attachment.isEmpty() &&
        !QFile::remove(attachment))
        cannotDelete(attachment);
}

// Returns the new name, or an empty string on failure after logging; up to 20 unique names are
// tried, retrying only when the rename finds its target taken.
QString AgentEngine::RenameToType(const QString &path, const QString &type)
{
    const QString target = WithFileType(path, type);
    int err = 0;
    // A name taken between the check and the rename is stepped over, never replaced.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const QString n = MakeUniqueFileName(target);
        err = RenameNoReplace(path, n);
        if (err == 0)
            return n;
        if (err != EEXIST)
            break;
    }
    const FileError e = FileErrorFromErrno(err);
    // File error 76 gets the FileError texts; any other failure a generic message naming the file.
    if (e.number == 76) {
        LogError(FileErrorLogText(e));
        Box(FileErrorBoxText(e));
    } else {
        LogError(QStringLiteral("Cannot Rename The File: ") + path);
        Box(QStringLiteral("Cannot Rename The File: ") + path);
    }
    return QString();
}
