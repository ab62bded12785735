#pragma once
// On Linux: a QObject view model for the Qt Widgets cache view.
#include <QObject>
#include <QString>
#include <optional>

// The state and actions behind the cache management view: the formatted cache size, whether a
// clear is running, and the result line of the last clear. The measuring and clearing are the
// cache manager's. Main thread only.
class AppleCacheManagementViewModel : public QObject {
    Q_OBJECT
public:
    explicit AppleCacheManagementViewModel(QObject* parent = nullptr);

    // Bytes in KB, MB or GB, counted in thousands as file sizes are ("Zero KB", "512 KB", "1.5 MB").
    static QString formattedByteCount(quint64 bytes);

    // How long the clear waits before measuring again, and how long its result line stays.
    static constexpr int settleDelayMs = 500;
    static constexpr int messageLifetimeMs = 5000;

    QString cacheSize() const { return m_cacheSize; }
    bool isClearing() const { return m_isClearing; }
    std::optional<QString> lastClearedMessage() const { return m_lastClearedMessage; }

    // The view came on screen: measure, and follow clears made elsewhere.
    void appeared();
    // Measures in the next pass of the event loop.
    void updateCacheSize();
    // Clears everything, waits a moment, reports what was freed.
    void clearCaches();

Q_SIGNALS:
    void changed();

private:
    void finishClearing(quint64 before);

    QString m_cacheSize = QStringLiteral("Calculating...");
    bool m_isClearing = false;
    std::optional<QString> m_lastClearedMessage;
    bool m_observing = false;
};
