// pcnprofilewriter: writes the settings and a fresh profile file from a configuration text
// (config/store/ProfileText.h), as it stands and without the dialogs' checks, for the demo
// data of the benchmarks and for tests that need a configuration the dialogs would refuse.
// Users import a configuration with pcnconf3 --import.
//
//   pcnprofilewriter DESCRIPTION
//
// The configuration directory is $PARCELON_CONFIG_DIR (as for every Parcelon program). A
// field not given is empty or 0.
#include "config/store/ConfigTransfer.h"
#include "config/store/Mdl_FicheiroConf.h"
#include "config/store/ProfileText.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: pcnprofilewriter DESCRIPTION\n", stderr);
        return 2;
    }
    const QString file = QString::fromLocal8Bit(argv[1]);
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "pcnprofilewriter: cannot read %s\n", qPrintable(file));
        return 1;
    }
    ProfileText::Configuration conf;
    ProfileText::Error error;
    if (!ProfileText::Read(in.readAll(), ProfileText::ReadOptions(), conf, error)) {
        std::fprintf(stderr, "pcnprofilewriter: %s:%d: %s\n", qPrintable(file), error.Line,
                     qPrintable(error.Text));
        return 1;
    }
    QString failure;
    if (!ConfigTransfer::ReplaceAll(conf, failure)) {
        std::fprintf(stderr, "pcnprofilewriter: %s\n", qPrintable(failure));
        return 1;
    }
    std::printf("%s: %d profile(s)\n",
                qPrintable(QFileInfo(Mdl_FicheiroConf::profileFilePath()).absoluteFilePath()),
                int(conf.Profiles.size()));
    return 0;
}
