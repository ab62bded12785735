/*
 * Builds printf-style log messages from typed arguments. Each line goes to stderr and, when a path
 * is set, to a size-rotated file. formatLogMessage walks the format, takes one LogArg per
 * conversion and renders it through renderNumber. The LogSink functions share one mutex-guarded
 * SinkState, and write rotates the file before appending.
 */
#include "Log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <cstdio>
#include <cstring>

namespace {
// Output follows the held type over the conversion. A string prints as-is, a double under %d is
// truncated, and an integer under %x prints in hex. The bool annotation prints true or false by
// non-zero. Without a precision, 6 is used: %f of 2 gives "2.000000".
QString renderNumber(const LogArg& arg, char conv, int precision, bool asBool)
{
    return std::visit(
        [&](const auto& v) -> QString {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, QString>) {
                return v;
            } else if constexpr (std::is_same_v<T, bool>) {
                if (asBool || conv == 's')
                    return v ? QStringLiteral("true") : QStringLiteral("false");
                if (conv == 'f' || conv == 'g' || conv == 'e')
                    return QString::number(v ? 1.0 : 0.0, conv, precision < 0 ? 6 : precision);
                return QString::number(v ? 1 : 0);
            } else if constexpr (std::is_same_v<T, double>) {
                if (asBool)
                    return v != 0 ? QStringLiteral("true") : QStringLiteral("false");
                if (conv == 'd' || conv == 'i' || conv == 'u')
                    return QString::number(static_cast<long long>(v));
                const char c = (conv == 'g' || conv == 'e') ? conv : 'f';
                return QString::number(v, c, precision < 0 ? 6 : precision);
            } else {
                if (asBool)
                    return v != 0 ? QStringLiteral("true") : QStringLiteral("false");
                if (conv == 'f' || conv == 'g' || conv == 'e')
                    return QString::number(double(v), conv, precision < 0 ? 6 : precision);
                if (conv == 'x')
                    return QString::number(v, 16);
                return QString::number(v);
            }
        },
        arg.value);
}

struct SinkState {
    QMutex mutex;
    QString path;
    qint64 maxBytes = 5 * 1024 * 1024;
    int keep = 3;
};

SinkState& sink()
{
    static SinkState state;
    return state;
}

void rotateIfNeeded(SinkState& s)
{
    QFileInfo info(s.path);
    if (!info.exists() || info.size() < s.maxBytes)
        return;
    // With keep 3, path.3 is removed, path.2 becomes path.3, path.1 becomes path.2, and the live
    // file becomes path.1. The size check precedes each write, so the file may pass maxBytes by
    // one line.
    QFile::remove(s.path + QLatin1Char('.') + QString::number(s.keep));
    for (int i = s.keep - 1; i >= 1; --i)
        QFile::rename(s.path + QLatin1Char('.') + QString::number(i), s.path + QLatin1Char('.') + QString::number(i + 1));
    QFile::rename(s.path, s.path + QStringLiteral(".1"));
}
}

QString formatLogMessage(const char* format, std::initializer_list<LogArg> args)
{
    QString out;
    const LogArg* next = args.begin();
    const char* p = format;
    while (*p) {
        if (*p != '%') {
            const char* start = p;
            while (*p && *p != '%')
                ++p;
            out += QString::fromUtf8(start, int(p - start));
            continue;
        }
        ++p;
        if (*p == '%') {
            out += QLatin1Char('%');
            ++p;
            continue;
        }
        QByteArray annotation;
        if (*p == '{') {
            // An unclosed brace ends formatting and returns what was built so far.
            const char* close = std::strchr(p, '}');
            if (!close)
                break;
            annotation = QByteArray(p + 1, int(close - p - 1));
            p = close + 1;
        }
        // Flags and width are skipped and only precision is kept, so "%08.2f" renders like "%.2f".
        while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0')
            ++p;
        while (*p >= '0' && *p <= '9')
            ++p;
        int precision = -1;
        if (*p == '.') {
            ++p;
            precision = 0;
            while (*p >= '0' && *p <= '9')
                precision = precision * 10 + (*p++ - '0');
        }
        // Length modifiers are skipped because the LogArg carries its own type.
        while (*p == 'l' || *p == 'h' || *p == 'z' || *p == 'j' || *p == 't' || *p == 'q' || *p == 'L')
            ++p;
        const char conv = *p;
        // A format that ends in a lone '%' stops here.
        if (!conv)
            break;
        ++p;
        // Each conversion without an argument prints "<missing>"; extra arguments are ignored.
        if (next == args.end()) {
            out += QStringLiteral("<missing>");
            continue;
        }
        const LogArg& arg = *next++;
        // Matched as a substring, so "private" anywhere in the braces hides the value; the
        // argument is still consumed.
        if (annotation.contains("private")) {
            out += QStringLiteral("<private>");
            continue;
        }
        if (conv == '@' || conv == 's') {
            out += renderNumber(arg, 's', precision, annotation.contains("bool"));
            continue;
        }
        out += renderNumber(arg, conv, precision, annotation.contains("bool"));
    }
    return out;
}

namespace LogSink {
void setFilePath(const QString& path)
{
    QMutexLocker lock(&sink().mutex);
    sink().path = path;
}

QString filePath()
{
    QMutexLocker lock(&sink().mutex);
    return sink().path;
}

void setRotation(qint64 maxBytes, int keepFiles)
{
    QMutexLocker lock(&sink().mutex);
    sink().maxBytes = maxBytes;
    // At least one rotated file is always kept.
    sink().keep = qMax(1, keepFiles);
}

void write(const QString& subsystem, const QString& category, LogLevel level, const QString& message)
{
    const QByteArray line = (category + QStringLiteral(": ") + message).toUtf8();
    SinkState& s = sink();
    QMutexLocker lock(&s.mutex);
    // stderr gets the line without stamp, subsystem or level, even with no file set. Holding the
    // lock orders writes from different threads.
    std::fprintf(stderr, "%s\n", line.constData());
    if (s.path.isEmpty())
        return;
    rotateIfNeeded(s);
    QFile file(s.path);
    if (!file.exists())
        QDir().mkpath(QFileInfo(s.path).absolutePath());
    // If the file can't be opened, the line is dropped without notice.
    if (!file.open(QIODevice::Append | QIODevice::WriteOnly))
        return;
    // Any level other than Error or Debug is written as "info".
    const char* levelName = level == LogLevel::Error ? "error" : level == LogLevel::Debug ? "debug" : "info";
    const QString stamp = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    file.write(QStringLiteral("%1 %2 [%3] %4\n").arg(stamp, subsystem, QLatin1String(levelName), QString::fromUtf8(line)).toUtf8());
}
}
