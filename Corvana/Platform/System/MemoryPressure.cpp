/*
 * Provides two sources of memory-pressure signals. The pressure-stall source writes two triggers
 * into the first candidate file that accepts both. It watches each descriptor with a
 * QSocketNotifier and emits Warning or Critical on every kernel event. The meminfo source polls on
 * a timer, derives a level from MemAvailable and MemTotal, and emits only when the level rises.
 * makeSystemMemoryPressureSource tries the candidate files in order and falls back to polling.
 */
#include "MemoryPressure.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {
int armTrigger(const QString& path, const char* trigger)
{
    // The trigger is written into the file, hence read-write. O_CLOEXEC keeps the descriptor out
    // of spawned programs.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // The written trigger includes its terminating NUL. A rejected write closes the descriptor and
    // yields -1.
    if (::write(fd, trigger, std::strlen(trigger) + 1) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}
}

std::unique_ptr<PsiMemoryPressureSource> PsiMemoryPressureSource::open(const QStringList& candidates)
{
    for (const QString& path : candidates) {
        const int warning = armTrigger(path, "some 150000 2000000");
        if (warning < 0)
            continue;
        const int critical = armTrigger(path, "full 500000 2000000");
        // Both triggers must be accepted on the same file. Otherwise the warning descriptor is
        // closed and the next candidate is tried.
        if (critical < 0) {
            ::close(warning);
            continue;
        }
        std::unique_ptr<PsiMemoryPressureSource> source(new PsiMemoryPressureSource);
        source->m_path = path;
        source->m_warningFd = warning;
        source->m_criticalFd = critical;
        auto* self = source.get();
        // The Exception notifier type watches for priority events, the condition on which a
        // trigger descriptor is signalled. The notifiers are children of the source, so they are
        // destroyed with it.
        auto* w = new QSocketNotifier(warning, QSocketNotifier::Exception, self);
        QObject::connect(w, &QSocketNotifier::activated, self, [self] { Q_EMIT self->pressure(Warning); });
        auto* c = new QSocketNotifier(critical, QSocketNotifier::Exception, self);
        QObject::connect(c, &QSocketNotifier::activated, self, [self] { Q_EMIT self->pressure(Critical); });
        return source;
    }
    return nullptr;
}

PsiMemoryPressureSource::~PsiMemoryPressureSource()
{
    // The notifiers are children; delete them before their descriptors close.
    qDeleteAll(findChildren<QSocketNotifier*>());
    if (m_warningFd >= 0)
        ::close(m_warningFd);
    if (m_criticalFd >= 0)
        ::close(m_criticalFd);
}

MemInfoMemoryPressureSource::MemInfoMemoryPressureSource(QString meminfoPath, int intervalMs, QObject* parent)
    : MemoryPressureSource(parent), m_path(std::move(meminfoPath)), m_timer(new QTimer(this))
{
    connect(m_timer, &QTimer::timeout, this, &MemInfoMemoryPressureSource::poll);
    // The first reading happens only after one interval, not at construction.
    m_timer->start(intervalMs);
}

void MemInfoMemoryPressureSource::poll()
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    qint64 total = -1;
    qint64 available = -1;
    // A line reads like "MemAvailable:   123456 kB". simplified() collapses the spaces, so
    // parts[1] is the number, and both fields share the kB unit.
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() < 2)
            continue;
        if (parts[0] == "MemTotal:")
            total = parts[1].toLongLong();
        else if (parts[0] == "MemAvailable:")
            available = parts[1].toLongLong();
    }
    // When a field is missing or unreadable, nothing is reported and the previous level is kept.
    if (total <= 0 || available < 0)
        return;
    unsigned level = 0;
    // Multiplying avoids a division. With total 16000000, available 700000 gives 14000000 <
    // 16000000, so Critical. Available 1200000 gives 24000000 for the first test (not less) and
    // 12000000 for the second, so Warning.
    if (available * 20 < total)
        level = Critical;
    else if (available * 10 < total)
        level = Warning;
    const unsigned previous = m_level;
    m_level = level;
    // Only the new level is emitted, never both bits. Critical→Warning updates m_level silently,
    // so a later Warning→Critical emits again.
    if (level > previous)
        Q_EMIT pressure(level);
}

QStringList memoryPressureTriggerCandidates()
{
    // The "0::" line of /proc/self/cgroup holds the process's cgroup v2 path, for example
    // "/user.slice/app".
    QStringList candidates{QStringLiteral("/proc/pressure/memory")};
    QFile self(QStringLiteral("/proc/self/cgroup"));
    QString own;
    if (self.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : self.readAll().split('\n')) {
            if (line.startsWith("0::"))
                own = QString::fromUtf8(line.mid(3)).trimmed();
        }
    }
    for (const QString& root : {QStringLiteral("/sys/fs/cgroup"), QStringLiteral("/sys/fs/cgroup/unified")}) {
        // The root path "/" is skipped here because the root's own file is added right after, so
        // it would otherwise appear twice.
        if (!own.isEmpty() && own != QLatin1String("/"))
            candidates << root + own + QStringLiteral("/memory.pressure");
        candidates << root + QStringLiteral("/memory.pressure");
    }
    return candidates;
}

std::unique_ptr<MemoryPressureSource> makeSystemMemoryPressureSource()
{
    // open returns null when no candidate accepted both triggers.
    if (auto psi = PsiMemoryPressureSource::open(memoryPressureTriggerCandidates()))
        return psi;
    return std::make_unique<MemInfoMemoryPressureSource>();
}
