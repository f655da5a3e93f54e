// Files N messages, each with one attachment named "a.bin" and its result file, into one
// inbound directory the way the engine's filer does (unique names, temporary files,
// synced, renamed into place), and prints the rate in messages a second for each block of
// messages, so a rate that falls as the directory fills shows.
//
//   bench_naming [--count N] [--block B] [--per-message-index] [--dir DIR]
//
// --per-message-index gives each message a names index of its own, as before the index
// was shared by the pass: the directory is read again, and the search for a free number
// starts again from the first candidate, for every message.

#include "engine/InboundFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    auto value = [&](const char *name, const QString &fallback) {
        const qsizetype i = args.indexOf(QLatin1String(name));
        return i >= 0 && i + 1 < args.size() ? args.at(i + 1) : fallback;
    };
    const int count = value("--count", QStringLiteral("20000")).toInt();
    const int block = value("--block", QStringLiteral("2000")).toInt();
    const bool perMessage = args.contains(QStringLiteral("--per-message-index"));
    QTemporaryDir tmp(value("--dir", QDir::tempPath()) + QStringLiteral("/bench-naming-XXXXXX"));
    if (!tmp.isValid()) {
        std::fprintf(stderr, "bench_naming: no temporary directory\n");
        return 1;
    }
    const QString in = tmp.path();
    auto names = std::make_shared<InboundNameIndex>();
    QElapsedTimer total, part;
    total.start();
    part.start();
    std::printf("%s index, %d messages into %s\n", perMessage ? "per-message" : "per-pass", count,
                qPrintable(in));
    for (int i = 1; i <= count; ++i) {
        InboundFileBatch batch(in, perMessage ? nullptr : names);
        const QString att =
            batch.MakeUniqueName(in + QStringLiteral("/a.TXT"), QStringLiteral("*.RES"));
        FileError err;
        if (!batch.AddFile(att, QByteArray::number(i), false, false, &err)) {
            std::fprintf(stderr, "bench_naming: %s\n", qPrintable(err.description));
            return 1;
        }
        InboundMessage m;
        m.sender = QStringLiteral("bench");
        m.attachmentNames = {att};
        const QString res = batch.MakeUniqueName(
            QString(att).replace(QStringLiteral(".TXT"), QStringLiteral(".RES")));
        if (!batch.AddFile(res, ResultFileContent(m), false, true, &err) || !batch.Commit(&err)) {
            std::fprintf(stderr, "bench_naming: %s\n", qPrintable(err.description));
            return 1;
        }
        if (i % block == 0) {
            std::printf("messages %6d-%6d: %8.1f msg/s\n", i - block + 1, i,
                        block * 1000.0 / qMax<qint64>(1, part.elapsed()));
            std::fflush(stdout);
            part.restart();
        }
    }
    std::printf("all %d: %.1f msg/s\n", count, count * 1000.0 / qMax<qint64>(1, total.elapsed()));
    return 0;
}
