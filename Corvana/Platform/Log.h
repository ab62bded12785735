#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <variant>

// One argument of a log message, as the format string's specifier will render it.
struct LogArg {
    std::variant<QString, long long, unsigned long long, double, bool> value;

    LogArg(const QString& s) : value(s) {}
    LogArg(const char* s) : value(QString::fromUtf8(s ? s : "(null)")) {}
    LogArg(const std::string& s) : value(QString::fromStdString(s)) {}
    LogArg(const QByteArray& s) : value(QString::fromUtf8(s)) {}
    LogArg(bool b) : value(b) {}
    LogArg(double d) : value(d) {}
    LogArg(float d) : value(double(d)) {}
    template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
    LogArg(T i)
    {
        if constexpr (std::is_signed_v<T>)
            value = static_cast<long long>(i);
        else
            value = static_cast<unsigned long long>(i);
    }
};

// Renders the system-log format strings the program uses: "%{public}s" a string in clear,
// "%{private}s" hidden as "<private>", "%{bool}d" true/false, and the C conversions
// (%d %ld %lu %f %.2f %s %%) as printf would.
QString formatLogMessage(const char* format, std::initializer_list<LogArg> args);

enum class LogLevel { Debug, Info, Error };

// Where finished lines go: standard error as "category: message", and a size-rotated file.
namespace LogSink {
// The file the lines are appended to; empty keeps them on standard error only.
void setFilePath(const QString& path);
QString filePath();
// Rotation threshold (bytes) and how many old files to keep (corvana.log.1 ...).
void setRotation(qint64 maxBytes, int keepFiles);
void write(const QString& subsystem, const QString& category, LogLevel level, const QString& message);
}

// One logger per category of a subsystem.
class Logger {
public:
    Logger(QString subsystem, QString category) : m_subsystem(std::move(subsystem)), m_category(std::move(category)) {}

    const QString& category() const { return m_category; }

    template <typename... Args>
    void info(const char* format, const Args&... args) const
    {
        LogSink::write(m_subsystem, m_category, LogLevel::Info, formatLogMessage(format, {LogArg(args)...}));
    }
    template <typename... Args>
    void error(const char* format, const Args&... args) const
    {
        LogSink::write(m_subsystem, m_category, LogLevel::Error, formatLogMessage(format, {LogArg(args)...}));
    }
    template <typename... Args>
    void debug(const char* format, const Args&... args) const
    {
        LogSink::write(m_subsystem, m_category, LogLevel::Debug, formatLogMessage(format, {LogArg(args)...}));
    }

private:
    QString m_subsystem;
    QString m_category;
};
