#pragma once

#include <QByteArrayView>
#include <QStringList>

// Whole lines of a log file. Lines end at LF, CR LF or CR; a line without its end yet is
// left for later (the engine may be writing it). A CR that ended the data may be the first
// half of a CR LF, so the LF that begins the next data is not read as an empty line.
struct LogLines {
    QStringList lines;
    qsizetype consumed = 0; // bytes taken, line ends included
    bool endsWithCr = false;
};

[[nodiscard]] LogLines SplitLogLines(QByteArrayView data, bool afterCr);
