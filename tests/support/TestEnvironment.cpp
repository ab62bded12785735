#include "TestEnvironment.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <algorithm>

namespace {
std::optional<QByteArray> currentValue(const char* name)
{
    if (!qEnvironmentVariableIsSet(name))
        return std::nullopt;
    return qgetenv(name);
}
void restore(const QByteArray& name, const std::optional<QByteArray>& value)
{
    if (value)
        qputenv(name.constData(), *value);
    else
        qunsetenv(name.constData());
}
}

TempHome::TempHome()
{
    const std::pair<const char*, QString> vars[] = {
        {"HOME", m_dir.path()},
        {"XDG_DATA_HOME", dataHome()},
        {"XDG_CONFIG_HOME", configHome()},
        {"XDG_CACHE_HOME", cacheHome()},
    };
    for (const auto& [name, value] : vars) {
        m_saved[name] = currentValue(name);
        QDir().mkpath(value);
        qputenv(name, value.toUtf8());
    }
}

TempHome::~TempHome()
{
    for (const auto& [name, value] : m_saved)
        restore(name, value);
}

ScopedEnv::ScopedEnv(const char* name, const QByteArray& value) : m_name(name), m_old(currentValue(name))
{
    qputenv(name, value);
}

ScopedEnv::~ScopedEnv() { restore(m_name, m_old); }

ProcessResult runProcess(const QString& program, const QStringList& args, int timeoutMs)
{
    ProcessResult r;
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(10000)) {
        r.err = p.errorString().toUtf8();
        return r;
    }
    if (!p.waitForFinished(timeoutMs)) {
        r.timedOut = true;
        p.kill();
        p.waitForFinished(5000);
    }
    r.exitCode = p.exitCode();
    r.crashed = p.exitStatus() == QProcess::CrashExit;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

QString buildBinDir() { return QStringLiteral(CORVANA_BINARY_DIR "/bin"); }

bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (condition())
            return true;
        QTest::qWait(20);
    }
    return condition();
}

long peakResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

QStringList mappedFiles(qint64 pid, const QList<QByteArray>& parts)
{
    QFile maps(pid ? QStringLiteral("/proc/%1/maps").arg(pid) : QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return {QStringLiteral("(maps unreadable)")};
    QStringList files;
    for (const QByteArray& line : maps.readAll().split('\n'))
        if (std::any_of(parts.begin(), parts.end(), [&](const QByteArray& part) { return line.contains(part); }))
            files.append(QString::fromUtf8(line.mid(line.lastIndexOf(' ') + 1)));
    files.removeDuplicates();
    return files;
}

QStringList openGLDriverFiles(qint64 pid) { return mappedFiles(pid, {"_dri.so", "libgallium", "libLLVM"}); }

QStringList webEngineFiles(qint64 pid) { return mappedFiles(pid, {"libQt6WebEngine", "corvana-webengine"}); }

void restartPeakResident()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}
