#pragma once
// Helpers shared by the fuzz targets: the first bytes of an input choose where a byte
// stream is cut, the rest is the stream, so one corpus file replays one exact cutting.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace fuzzsplit
{

// Stops the run so that libFuzzer (or the replay driver) reports the input.
[[noreturn]] inline void fail(const char *what)
{
    __builtin_fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

inline void check(bool ok, const char *what)
{
    if (!ok)
        fail(what);
}

// Consumes the first two bytes as the seed of the cutting; the rest is the payload.
struct Input {
    quint32 seed = 1;
    QByteArray payload;
};

inline Input take(const uint8_t *data, size_t size)
{
    Input in;
    if (size >= 2) {
        in.seed = quint32(data[0]) | (quint32(data[1]) << 8);
        data += 2;
        size -= 2;
    }
    in.payload = QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
    return in;
}

// The payload cut into pieces of 1 to 64 bytes (a small generator: reproducible, no state
// outside the input).
inline QList<QByteArrayView> cut(QByteArrayView payload, quint32 seed)
{
    QList<QByteArrayView> pieces;
    quint32 x = seed * 2654435761u + 1;
    qsizetype at = 0;
    while (at < payload.size()) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        const qsizetype len = qMin<qsizetype>(1 + qsizetype(x % 64), payload.size() - at);
        pieces.append(payload.sliced(at, len));
        at += len;
    }
    return pieces;
}

} // namespace fuzzsplit
