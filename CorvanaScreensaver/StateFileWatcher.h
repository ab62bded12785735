#pragma once
// Watches one file for changes, including atomic replacement (a new file renamed over the old
// one): it watches the folder for the name and re-arms on the file after every rename, so every
// update is reported, once. A burst of events from one update (temporary file created, written,
// renamed) gives one changed(). Calling watch() again replaces the earlier watch: there is never
// more than one.
#include <QObject>
#include <QString>
#include <QTimer>

class QFileSystemWatcher;

class StateFileWatcher : public QObject {
    Q_OBJECT
public:
    explicit StateFileWatcher(QObject* parent = nullptr);
    ~StateFileWatcher() override;

    // Starts watching `path` (its current content counts as seen). False when its folder cannot
    // be watched.
    bool watch(const QString& path);
    void cancel();
    bool isWatching() const { return m_watcher != nullptr; }
    QString path() const { return m_path; }

Q_SIGNALS:
    // The file was replaced, written, removed or created again.
    void changed();

private:
    // What tells one version of the file from the next: device, inode, size, modification time.
    struct Signature {
        bool exists = false;
        quint64 device = 0, inode = 0;
        qint64 size = 0, mtimeNs = 0;
        bool operator==(const Signature&) const = default;
    };
    static Signature signatureOf(const QString& path);
    void onEvent();
    void settle();

    QFileSystemWatcher* m_watcher = nullptr;
    QString m_path;
    Signature m_seen;
    QTimer m_settle;
};
