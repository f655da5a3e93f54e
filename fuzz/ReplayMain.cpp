// Runs a fuzz entry point over files and directories given on the command line, for
// builds without libFuzzer.

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cstdint>
#include <cstdio>

// Feeds each named file, and every file found under a named directory and its subdirectories,
// whole to the entry point that the linked fuzz target defines, one call per file. A file that
// cannot be opened is reported on stderr and skipped.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace
{

void runFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
        return;
    }
    const QByteArray data = f.readAll();
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(data.constData()),
                           size_t(data.size()));
}

} // namespace

int main(int argc, char **argv)
{
    int files = 0;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (QFileInfo(arg).isDir()) {
            QDirIterator it(arg, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                runFile(it.next());
                ++files;
            }
        } else {
            runFile(arg);
            ++files;
        }
    }
    // The count includes files that could not be opened. The exit status is 0 whatever the inputs
    // did, because a broken check aborts the process before this line.
    std::printf("ran %d inputs\n", files);
    return 0;
}
