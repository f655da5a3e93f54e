// pcn_config_screenshots OUTDIR: opens every configuration dialog and tab on a demo
// configuration (in a temporary directory) and saves each as OUTDIR/<name>.png.
// Run it on a real display (scripts/screenshots-config.sh uses Xvfb).
#include "ConfigTestSupport.h"

#include "config/FrmMain.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTreeWidget>

#include <cstdio>

namespace
{
QString g_out;
int g_failures = 0;

// Lets the window be mapped and painted before it is grabbed.
void settle(QWidget *w)
{
    w->raise();
    w->activateWindow();
    for (int i = 0; i < 20; ++i) {
        QApplication::processEvents();
        QThread::msleep(10);
    }
}

void save(QWidget *w, const QString &name)
{
    settle(w);
    const QString path = g_out + '/' + name + ".png";
    if (!w->grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        ++g_failures;
        return;
    }
    std::printf("%s\n", qPrintable(path));
}

// The demo configuration the pictures show.
void writeDemo(const conftest::Environment &env)
{
    using conftest::Environment;
    Environment::setGlobal("AutoExit", "51");
    Environment::setGlobal("AutoInit", "1");
    Environment::setGlobal("ShowErrorMsgs", "0");
    Environment::setGlobal("UseLogFile", "1");
    Environment::setGlobal("LogFileName", QDir::homePath() + "/parcelon/processing.log");
    env.writeProfiles({"Orders", "Reports", "-~Local inbox"});
}
} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    g_out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(g_out);
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        std::fprintf(stderr, "note: offscreen platform; the pictures want a real display\n");

    conftest::Environment env;
    conftest::MessageBoxes boxes;
    writeDemo(env);

    FrmMain main;
    if (!main.Form_Load())
        return 1;
    main.show();
    save(&main, "FrmMain-General");
    main.findChild<QTabWidget *>("TabStrip")->setCurrentIndex(1);
    save(&main, "FrmMain-Profiles");
    main.reject();

    return g_failures == 0 ? 0 : 1;
}
