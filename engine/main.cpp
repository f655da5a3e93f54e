// pcneng3: the agent engine. Without arguments it serves its objects on the session bus
// and ends when its last client is gone; --run processes on the schedule until stopped;
// --once makes exactly one pass and exits.
#include "config/store/MdlRegistry.h"
#include "engine/AgentEngine.h"
#include "engine/client/AgentStateConsts.h"
#include "engine/EngineBusService.h"
#include "engine/MailTransport.h"
#include "engine/WidgetMessageBox.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

#ifndef PCN_VERSION
#define PCN_VERSION "unknown"
#endif

namespace
{

int g_signalPipe[2] = {-1, -1};

void OnStopSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &c, 1);
}

bool HasDisplay()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.startsWith("offscreen") || platform.startsWith("minimal"))
        return false;
    return !qgetenv("DISPLAY").isEmpty() || !qgetenv("WAYLAND_DISPLAY").isEmpty();
}

#ifdef __GLIBC__
// The allocator's per-thread cache keeps up to seven freed blocks of every small size for
// reuse, wherever in the heap they lie. Each pass frees its blocks into it, and between
// passes they pin the heap's top and scattered pages that malloc_trim cannot hand back: a
// long-running engine creeps up in resident size by some KiB a minute. Without the cache a
// pass's free space coalesces and goes back whole. The allocator reads the setting only
// when a program starts, so a long-running engine restarts its own image once, in the same
// process, before anything else is set up.
constexpr char kTunables[] = "GLIBC_TUNABLES";
constexpr char kNoThreadCache[] = "glibc.malloc.tcache_count=0";

void RestartWithoutThreadCache(char **argv)
{
    const char *tunables = std::getenv(kTunables);
    if (tunables && std::strstr(tunables, "glibc.malloc.tcache_count"))
        return; // set already: by our own restart, or chosen by whoever started us
    // A tool that interposes on the allocator (a profiler, a memory checker) keeps its
    // process as it started it.
    if (std::getenv("LD_PRELOAD"))
        return;
    const std::string previous = tunables ? tunables : "";
    const std::string value =
        previous.empty() ? std::string(kNoThreadCache) : previous + ':' + kNoThreadCache;
    // The program's own path, not /proc/self/exe: the process keeps its name (ps, pidof,
    // the journal).
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return;
    self[length] = '\0';
    if (::setenv(kTunables, value.c_str(), 1) != 0)
        return;
    ::execv(self, argv);
    // Not restarted (no /proc, or the program removed since it started): run on with the
    // cache, and leave the environment as it was.
    if (tunables)
        ::setenv(kTunables, previous.c_str(), 1);
    else
        ::unsetenv(kTunables);
}
#endif

// The log's line says only that the settings could not be read; a new user at a terminal
// also needs to know which file and what makes it.
void ExplainMissingSettings()
{
    const QString file = MdlRegistry::settingsFilePath();
    if (QFileInfo(file).isFile())
        return;
    std::fprintf(stderr,
                 "pcneng3: the settings file %s does not exist; pcnconf3 creates it (or "
                 "pcnconf3 --import FILE, without a display)\n",
                 qPrintable(file));
}

// Whether the engine that owns the bus name is processing (false: idle, or not answering).
bool OwnerIsProcessing(QDBusConnection bus)
{
    QDBusInterface owner(QLatin1String(kEngineBusName), QLatin1String(kAgentStatePath),
                         QLatin1String(kAgentStateInterface), bus);
    owner.setTimeout(2000);
    const QVariant state = owner.property("AgentState");
    return state.isValid() && state.toInt() == int(Running);
}

// An engine that a client started and left stays on the bus only for its idle time; a
// single pass waits that long for the name instead of failing at once.
bool WaitForIdleOwner(QDBusConnection bus, int waitMs)
{
    QDeadlineTimer deadline(waitMs);
    bool told = false;
    while (bus.interface()->isServiceRegistered(QLatin1String(kEngineBusName)).value()) {
        if (OwnerIsProcessing(bus) || deadline.hasExpired())
            return false;
        if (!told) {
            std::fputs("pcneng3: an idle engine holds the bus name; waiting for it to leave\n",
                       stderr);
            told = true;
        }
        QThread::msleep(200);
    }
    return true;
}

void Usage(FILE *to)
{
    std::fputs("usage: pcneng3 [--run | --once | --help | --version]\n"
               "  (none)     serve org.parcelon.Engine3 on the session bus for the console\n"
               "  --run      start processing at once and keep to the schedule until stopped\n"
               "  --once     make exactly one pass, then exit (0 when the start succeeded)\n"
               "  --version  print the version\n",
               to);
}

} // namespace

int main(int argc, char **argv)
{
    enum class Mode { Serve, Run, Once } mode = Mode::Serve;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--run") == 0) {
            mode = Mode::Run;
        } else if (std::strcmp(argv[i], "--once") == 0) {
            mode = Mode::Once;
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            Usage(stdout);
            return 0;
        } else if (std::strcmp(argv[i], "--version") == 0) {
            std::puts("pcneng3 (Parcelon) " PCN_VERSION);
            return 0;
        } else {
            Usage(stderr);
            return 2;
        }
    }

#ifdef __GLIBC__
    if (mode != Mode::Once) // a single pass ends before any creep
        RestartWithoutThreadCache(argv);
#endif

    const bool display = HasDisplay();
    std::unique_ptr<QCoreApplication> app;
    std::unique_ptr<EngineMessageBox> box;
    if (display) {
        app = std::make_unique<QApplication>(argc, argv);
        static_cast<QApplication *>(app.get())->setQuitOnLastWindowClosed(false);
        box = std::make_unique<WidgetMessageBox>();
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
        box = std::make_unique<StderrMessageBox>();
    }
    QCoreApplication::setApplicationName(QStringLiteral("pcneng3"));

    RegisterBuiltInMailTransports();
    AgentEngine engine(box.get());
    engine.SetForceSinglePass(mode == Mode::Once);

    std::unique_ptr<EngineBusService> service;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        service = std::make_unique<EngineBusService>(engine, bus);
        if (mode != Mode::Serve)
            service->HoldLocally();
        QString error;
        bool registered = service->Register(&error);
        if (!registered && mode == Mode::Once &&
            WaitForIdleOwner(bus, EngineBusService::kIdleExitMs + 5000))
            registered = service->Register(&error);
        if (!registered) {
            std::fprintf(stderr, "pcneng3: %s\n", qPrintable(error));
            if (mode != Mode::Serve)
                std::fputs(OwnerIsProcessing(bus)
                               ? "pcneng3: that engine is processing now; wait for its pass, or "
                                 "stop it from the console (pcn3)\n"
                               : "pcneng3: a client (the console pcn3?) holds that engine; start "
                                 "the pass from the console, or close the console first\n",
                           stderr);
            return 1;
        }
    } else if (mode == Mode::Serve) {
        std::fputs("pcneng3: no session bus; use --run or --once to process without one\n", stderr);
        return 1;
    }

    // SIGTERM and SIGINT ask for a stop the way a client does; the engine stops at its
    // next check point.
    if (::pipe(g_signalPipe) == 0) {
        auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, app.get());
        QObject::connect(notifier, &QSocketNotifier::activated, &engine, [&engine, &mode] {
            char c;
            [[maybe_unused]] const ssize_t n = ::read(g_signalPipe[0], &c, 1);
            if (engine.AgentState() == Running)
                engine.StopMailAgent();
            else if (mode == Mode::Serve || !engine.FormLoaded())
                QCoreApplication::exit(0);
        });
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = OnStopSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGINT, &sa, nullptr);
    }

    // The session that the bus belonged to has ended: nobody can reach the engine any more,
    // and it must not process on for a user who has logged out. It stops at its next check
    // point (a file or message in hand is finished or left as it was) and then ends.
    bool busLost = false;
    if (bus.isConnected()) {
        auto *busCheck = new QTimer(app.get());
        QObject::connect(busCheck, &QTimer::timeout, &engine, [&engine, &busLost, busCheck] {
            if (QDBusConnection::sessionBus().isConnected())
                return;
            busCheck->stop();
            busLost = true;
            std::fputs("pcneng3: the session bus is gone; stopping\n", stderr);
            if (engine.AgentState() == Running)
                engine.StopMailAgent();
            else
                QCoreApplication::exit(0);
        });
        busCheck->start(1000);
    }

    if (mode == Mode::Serve) {
        QObject::connect(service.get(), &EngineBusService::Idle, app.get(),
                         [] { QCoreApplication::exit(0); });
        QObject::connect(&engine, &AgentEngine::AgentStateChanged, app.get(),
                         [&busLost](AgentStateConsts state) {
                             if (busLost && state == NotRunning)
                                 QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
                         });
        // Started by a client that never came, or left idle by a client that only asked for
        // its state: do not linger, as other bus-activated services do not.
        auto *idle = new QTimer(app.get());
        auto idleFor = std::make_shared<QElapsedTimer>();
        idleFor->start();
        QObject::connect(idle, &QTimer::timeout, app.get(), [&service, &engine, idleFor] {
            const bool idleNow = service->LiveObjects(ClientObjectKind::StartStopEng) == 0 &&
                                 !engine.FormLoaded() && !engine.InPass() &&
                                 engine.AgentState() == NotRunning;
            if (!idleNow)
                idleFor->restart();
            else if (idleFor->hasExpired(EngineBusService::kIdleExitMs))
                QCoreApplication::exit(0);
        });
        idle->start(1000);
    } else {
        QObject::connect(
            &engine, &AgentEngine::AgentStateChanged, app.get(), [&engine](AgentStateConsts state) {
                if (state != NotRunning)
                    return;
                // Leave the loop only after the routine that stopped returns.
                QTimer::singleShot(0, [&engine] {
                    if (engine.AgentState() != NotRunning)
                        return;
                    if (!engine.LastStartSucceeded()) {
                        std::fprintf(stderr, "pcneng3: %s\n", qPrintable(engine.LastStartError()));
                        ExplainMissingSettings();
                        QCoreApplication::exit(1);
                    } else {
                        QCoreApplication::exit(0);
                    }
                });
            });
        QTimer::singleShot(0, &engine, [&engine] { engine.StartMailAgent(); });
    }
    const int rc = app->exec();
    service.reset();
    return rc;
}
