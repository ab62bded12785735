/*
 * Holds the cache section's displayed state and runs a clear in two steps. clearCaches notes the
 * size, clears, and after settleDelayMs finishClearing measures again and reports the difference.
 * A further timer erases that report after messageLifetimeMs. Size readings are deferred to the
 * event loop by updateCacheSize, and every state change is announced through changed() for the
 * view to pull from.
 */
#include "UI/AppleCacheManagementViewModel.h"

#include "Platform/NotificationCenter.h"
#include "Utilities/CacheManager.h"
#include "Utilities/NotificationNames.h"

#include <QLocale>
#include <QTimer>
#include <algorithm>
#include <cmath>

AppleCacheManagementViewModel::AppleCacheManagementViewModel(QObject* parent)
    : QObject(parent)
{
}

QString AppleCacheManagementViewModel::formattedByteCount(quint64 bytes)
{
    // Only exact zero reads "Zero KB"; anything from 1 byte up rounds to at least "1 KB".
    if (bytes == 0)
        return QStringLiteral("Zero KB");
    const QLocale locale;
    // The largest unit that keeps the number at 1 or more; KB below a megabyte, rounded up from a
    // few bytes so that something never reads as nothing.
    auto number = [&locale](double value, int decimals) {
        const double factor = std::pow(10.0, decimals);
        const double rounded = std::round(value * factor) / factor;
        QString text = locale.toString(rounded, 'f', decimals);
        // No trailing zeros: "2 MB", "1.5 MB", "2.25 GB".
        if (decimals > 0) {
            const QChar point = locale.decimalPoint().at(0);
            // Trailing zeros go first, then a bare decimal point: "2.50" becomes "2.5", and "2.00"
            // becomes "2." and then "2".
            while (text.endsWith(QLatin1Char('0')))
                text.chop(1);
            if (text.endsWith(point))
                text.chop(1);
        }
        return text;
    };
    // Each unit checks its rounded value so a number never reads 1000. Example: 999,600 bytes
    // round to 1000 KB, which fails kb < 1000, so the value falls through to "1 MB". Likewise
    // 999,960,000 bytes round to 1000.0 MB and fall through to "1 GB".
    if (bytes < 1000ull * 1000ull) {
        const double kb = std::max(1.0, std::round(double(bytes) / 1000.0));
        if (kb < 1000)
            return number(kb, 0) + QStringLiteral(" KB");
    }
    if (bytes < 1000ull * 1000ull * 1000ull) {
        const double mb = double(bytes) / 1e6;
        if (std::round(mb * 10) / 10 < 1000)
            return number(mb, 1) + QStringLiteral(" MB");
    }
    return number(double(bytes) / 1e9, 2) + QStringLiteral(" GB");
}

void AppleCacheManagementViewModel::appeared()
{
    updateCacheSize();
    // The observer is added only once, even though appeared runs on every show.
    if (m_observing)
        return;
    m_observing = true;
    NotificationCenter::defaultCenter().addObserver(NotificationNames::cachesCleared, this,
                                                    [this](const Notification&) { updateCacheSize(); });
}

void AppleCacheManagementViewModel::updateCacheSize()
{
    // A zero-delay timer moves the reading to a later pass of the event loop; with this object as
    // the context, the callback is dropped if the model is deleted first.
    QTimer::singleShot(0, this, [this] {
        m_cacheSize = formattedByteCount(CacheManager::shared().getEstimatedCacheSize());
        Q_EMIT changed();
    });
}

void AppleCacheManagementViewModel::clearCaches()
{
    // A click while a clear is already running is ignored.
    if (m_isClearing)
        return;
    m_isClearing = true;
    m_lastClearedMessage.reset();
    // Announced before the synchronous measure and clear, so the view switches to its clearing
    // state first.
    Q_EMIT changed();
    const quint64 before = CacheManager::shared().getEstimatedCacheSize();
    CacheManager::shared().clearAllCaches(true);
    QTimer::singleShot(settleDelayMs, this, [this, before] { finishClearing(before); });
}

void AppleCacheManagementViewModel::finishClearing(quint64 before)
{
    const quint64 after = CacheManager::shared().getEstimatedCacheSize();
    updateCacheSize();
    // If the size grew during the wait, the freed amount reads zero instead of wrapping around in
    // the unsigned subtraction.
    m_lastClearedMessage = QStringLiteral("Cleared ") + formattedByteCount(after > before ? 0 : before - after);
    m_isClearing = false;
    Q_EMIT changed();
    // Any later clear's line may be removed early by this timer, as the user sees it go.
    QTimer::singleShot(messageLifetimeMs, this, [this] {
        m_lastClearedMessage.reset();
        Q_EMIT changed();
    });
}
