/*
 * Detects changes to one file by watching both its folder and the file itself, then merging each
 * burst of raw events through a 50 ms single-shot timer. When the timer fires, settle compares a
 * stat-based signature with the last one seen and emits changed() only when they differ. watch()
 * must run before anything is reported; cancel() drops the watcher and clears the path and
 * signature, and the destructor calls it.
 */
#include "StateFileWatcher.h"

#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <sys/stat.h>

namespace {
// Long enough to merge the events of one atomic write, short enough to feel immediate.
constexpr int kSettleMs = 50;
}

StateFileWatcher::StateFileWatcher(QObject* parent) : QObject(parent)
{
    m_settle.setSingleShot(true);
    m_settle.setInterval(kSettleMs);
    connect(&m_settle, &QTimer::timeout, this, &StateFileWatcher::settle);
}

StateFileWatcher::~StateFileWatcher() { cancel(); }

StateFileWatcher::Signature StateFileWatcher::signatureOf(const QString& path)
{
    Signature s;
    struct stat st;
    // A failed stat, such as a missing file, leaves exists false with zeros, so a removal differs
    // from every present version and is reported.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return s;
    s.exists = true;
    s.device = quint64(st.st_dev);
    s.inode = quint64(st.st_ino);
    s.size = qint64(st.st_size);
    // Nanoseconds: 2 s and 500 ns give 2000000500, so two writes of equal size within one second
    // still differ.
    s.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return s;
}

bool StateFileWatcher::watch(const QString& path)
{
    // Dropping the old watcher first means repeated calls never leave two watches alive.
    cancel();
    const QString folder = QFileInfo(path).absolutePath();
    m_watcher = new QFileSystemWatcher(this);
    // The folder watch is required: without it a file replaced by rename would go unnoticed.
    if (!m_watcher->addPath(folder)) {
        cancel();
        return false;
    }
    m_path = QFileInfo(path).absoluteFilePath();
    m_watcher->addPath(m_path); // in-place writes; may fail while the file is missing
    // The current content counts as seen, so an event that changes nothing emits nothing.
    m_seen = signatureOf(m_path);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &StateFileWatcher::onEvent);
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, &StateFileWatcher::onEvent);
    return true;
}

void StateFileWatcher::cancel()
{
    m_settle.stop();
    delete m_watcher;
    m_watcher = nullptr;
    m_path.clear();
    m_seen = {};
}

void StateFileWatcher::onEvent()
{
    // A renamed-over file is a new inode: watch the name again.
    if (m_watcher && !m_watcher->files().contains(m_path) && QFileInfo::exists(m_path))
        m_watcher->addPath(m_path);
    // Restarting the timer at every event means a burst is handled once, 50 ms after its last
    // event.
    m_settle.start();
}

void StateFileWatcher::settle()
{
    if (!m_watcher)
        return;
    // Re-arms again, as the file may have reappeared after the last event arrived.
    if (!m_watcher->files().contains(m_path) && QFileInfo::exists(m_path))
        m_watcher->addPath(m_path);
    const Signature now = signatureOf(m_path);
    // Equal signatures, e.g. a folder event for another file, emit nothing.
    if (now == m_seen)
        return;
    m_seen = now;
    Q_EMIT changed();
}
