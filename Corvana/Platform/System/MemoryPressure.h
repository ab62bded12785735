#pragma once
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

class QSocketNotifier;
class QTimer;

// Memory-pressure events of the system, as a source of signals. The system source is chosen by
// makeSystemMemoryPressureSource(); tests hand their own source to whoever listens.
class MemoryPressureSource : public QObject {
    Q_OBJECT
public:
    enum Event : unsigned { Warning = 1u, Critical = 2u };
    using QObject::QObject;

Q_SIGNALS:
    // `events` holds Warning, Critical or both.
    void pressure(unsigned events);
};

// Kernel pressure-stall triggers: a warning when tasks stall on memory for 150 ms in a 2 s window,
// critical when all of them do for 500 ms (windows are multiples of 2 s, the kernel's rule for
// unprivileged triggers). Null when no trigger file of `candidates` accepts the triggers.
class PsiMemoryPressureSource : public MemoryPressureSource {
    Q_OBJECT
public:
    static std::unique_ptr<PsiMemoryPressureSource> open(const QStringList& candidates);
    ~PsiMemoryPressureSource() override;
    QString path() const { return m_path; }

private:
    PsiMemoryPressureSource() = default;
    int m_warningFd = -1;
    int m_criticalFd = -1;
    QString m_path;
};

// Polls a meminfo file: a warning when MemAvailable falls below 10 % of MemTotal, critical below
// 5 %. Each level is reported once when it is entered, again only after memory recovered.
class MemInfoMemoryPressureSource : public MemoryPressureSource {
    Q_OBJECT
public:
    explicit MemInfoMemoryPressureSource(QString meminfoPath = QStringLiteral("/proc/meminfo"), int intervalMs = 5000,
                                         QObject* parent = nullptr);
    // Reads the file once and reports a newly entered level.
    void poll();

private:
    QString m_path;
    QTimer* m_timer;
    unsigned m_level = 0;
};

// The trigger files tried in order: /proc/pressure/memory, this process's cgroup v2
// memory.pressure, the cgroup v2 root's.
QStringList memoryPressureTriggerCandidates();

// The best source here: kernel triggers when one is accepted, else meminfo polling.
std::unique_ptr<MemoryPressureSource> makeSystemMemoryPressureSource();
