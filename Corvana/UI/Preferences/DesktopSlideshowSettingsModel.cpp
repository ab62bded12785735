/*
 * Holds the slideshow settings that a preferences page edits, and carries each edit to the store
 * and to the slideshow manager. The constructor reads every starting value from SettingsStore and
 * the overlay window's statics, not from whether the slideshow is running. It uses the shared
 * manager when none is given. Each setter writes its field, stores the value under its key, asks
 * the manager to reschedule or redraw the overlay for some settings, and emits changed(). The
 * manager's running, file-name and image-count signals are forwarded to the same changed(), so one
 * refresh covers changes from both sources.
 */
#include "UI/Preferences/DesktopSlideshowSettingsModel.h"

#include "Services/DesktopSlideshowManager.h"
#include "Services/SlideshowOverlay.h"
#include "Utilities/SettingsStore.h"

#include <QDir>
#include <cmath>

// Values are seconds. optionIndex matches them against the stored interval with exact equality, so
// a stored 120 matches no row.
const QList<DesktopSlideshowSettingsModel::Option>& DesktopSlideshowSettingsModel::intervalOptions()
{
    static const QList<Option> options{{60, QStringLiteral("1 minute")},    {300, QStringLiteral("5 minutes")},
                                       {900, QStringLiteral("15 minutes")}, {1800, QStringLiteral("30 minutes")},
                                       {3600, QStringLiteral("1 hour")},    {7200, QStringLiteral("2 hours")},
                                       {14400, QStringLiteral("4 hours")},  {86400, QStringLiteral("24 hours")}};
    return options;
}

// Seconds that the overlay stays up after a change; the 0 row is the Permanent choice.
const QList<DesktopSlideshowSettingsModel::Option>& DesktopSlideshowSettingsModel::durationOptions()
{
    static const QList<Option> options{{0, QStringLiteral("Permanent")},   {5, QStringLiteral("5 seconds")},
                                       {8, QStringLiteral("8 seconds")},   {10, QStringLiteral("10 seconds")},
                                       {15, QStringLiteral("15 seconds")}, {30, QStringLiteral("30 seconds")}};
    return options;
}

const QList<std::pair<QString, QString>>& DesktopSlideshowSettingsModel::modeOptions()
{
    static const QList<std::pair<QString, QString>> options{{QStringLiteral("random"), QStringLiteral("Random")},
                                                           {QStringLiteral("sequential"), QStringLiteral("Sequential")}};
    return options;
}

// Built once, on the first call, from four OverlayPosition cases in this order. Each entry pairs
// rawValue (the stored form) with displayLabel (the shown form).
const QList<std::pair<QString, QString>>& DesktopSlideshowSettingsModel::positionOptions()
{
    static const QList<std::pair<QString, QString>> options = [] {
        QList<std::pair<QString, QString>> list;
        for (OverlayPosition p : {OverlayPosition::topLeft, OverlayPosition::topRight, OverlayPosition::bottomLeft,
                                  OverlayPosition::bottomRight})
            list.append({rawValue(p), displayLabel(p)});
        return list;
    }();
    return options;
}

DesktopSlideshowSettingsModel::DesktopSlideshowSettingsModel(DesktopSlideshowManager* manager, QObject* parent)
    : QObject(parent)
    , m_manager(manager ? manager : &DesktopSlideshowManager::shared())
    , m_enabled(SettingsStore::slideshowEnabled())
    , m_interval(DesktopSlideshowManager::interval())
    , m_mode(SettingsStore::storedString(SettingsStore::Keys::slideshowMode).value_or(QStringLiteral("random")))
    , m_overlayEnabled(SettingsStore::slideshowOverlayEnabled())
    , m_overlayPosition(SettingsStore::storedString(SettingsStore::Keys::slideshowOverlayPosition).value_or(QStringLiteral("bottomRight")))
    , m_overlayFontSize(SlideshowOverlayWindow::fontSize())
    , m_overlayOpacity(SlideshowOverlayWindow::opacity())
    , m_overlayDuration(SlideshowOverlayWindow::holdSeconds())
{
    // A stored but empty path counts as no folder, so m_folderPath stays empty and folderText
    // shows "No folder selected".
    if (const auto path = SettingsStore::storedString(SettingsStore::Keys::slideshowFolderPath); path && !path->isEmpty())
        m_folderPath = *path;
    // The manager's own changes reach the view through changed(), the same signal the setters
    // emit.
    connect(m_manager, &DesktopSlideshowManager::isRunningChanged, this, &DesktopSlideshowSettingsModel::changed);
    connect(m_manager, &DesktopSlideshowManager::currentFileNameChanged, this, &DesktopSlideshowSettingsModel::changed);
    connect(m_manager, &DesktopSlideshowManager::imageCountChanged, this, &DesktopSlideshowSettingsModel::changed);
}

QString DesktopSlideshowSettingsModel::folderText() const
{
    if (!m_folderPath)
        return QStringLiteral("No folder selected");
    const QString home = QDir::homePath();
    // The '/' check keeps a sibling such as /home/u2 from matching a home of /home/u. Under that
    // home, /home/u/Pictures becomes ~/Pictures and /home/u itself becomes ~.
    if (!home.isEmpty() && (*m_folderPath == home || m_folderPath->startsWith(home + QLatin1Char('/'))))
        return QLatin1Char('~') + m_folderPath->mid(home.size());
    return *m_folderPath;
}

QString DesktopSlideshowSettingsModel::imageCountText() const { return QString::number(m_manager->imageCount()) + QStringLiteral(" images"); }
// Rounded to the nearest whole point, so a stored 13.6 shows as 14pt.
QString DesktopSlideshowSettingsModel::fontSizeText() const { return QString::number(int(std::lround(m_overlayFontSize))) + QStringLiteral("pt"); }
QString DesktopSlideshowSettingsModel::opacityText() const
{
    // Truncated to a whole number, with a hair of room for binary fractions (0.85 * 100 is 84.99...).
    return QString::number(int(m_overlayOpacity * 100 + 1e-9)) + QLatin1Char('%');
}

QString DesktopSlideshowSettingsModel::previewFileName() const
{
    const QString current = m_manager->currentFileName();
    // Without a current file, the preview shows previewPlaceholder, so the preview text is never
    // empty.
    return current.isEmpty() ? QString::fromLatin1(previewPlaceholder) : current;
}

bool DesktopSlideshowSettingsModel::showsCurrentImage() const
{
    // True only while the manager is running and has a file name. The section uses this to show or
    // hide the current-wallpaper row.
    return m_manager->isRunning() && !m_manager->currentFileName().isEmpty();
}

int DesktopSlideshowSettingsModel::optionIndex(const QList<Option>& options, double value)
{
    // Exact double comparison; the tables hold whole numbers, so values written from these same
    // tables match.
    for (int i = 0; i < options.size(); ++i)
        if (options[i].value == value)
            return i;
    return -1;
}

void DesktopSlideshowSettingsModel::setEnabled(bool enabled)
{
    // Setting the current value again does nothing: no start, no stop and no signal.
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    // Turning the switch on starts the manager only when a folder is set. Without a folder the
    // switch reads on but nothing is started.
    if (!enabled)
        m_manager->stop();
    else if (m_folderPath)
        m_manager->start();
    Q_EMIT changed();
}

void DesktopSlideshowSettingsModel::chooseFolder(const std::function<std::optional<QString>()>& chooser)
{
    // An empty chooser falls back to the manager's own folder dialog. A nullopt result, as on
    // cancel, leaves the folder unchanged and emits nothing.
    const std::optional<QString> path = chooser ? chooser() : m_manager->selectFolder();
    if (!path)
        return;
    m_folderPath = *path;
    // Starts only when the switch is on and the manager reports at least one image.
    if (m_enabled && m_manager->imageCount() > 0)
        m_manager->start();
    Q_EMIT changed();
}

void DesktopSlideshowSettingsModel::setInterval(double seconds)
{
    m_interval = seconds;
    SettingsStore::setValue(SettingsStore::Keys::slideshowInterval, seconds);
    // The new interval is already in the store when reschedule() is called.
    m_manager->reschedule();
    Q_EMIT changed();
}

void DesktopSlideshowSettingsModel::setMode(const QString& raw)
{
    // Only stored; the manager is not told of the new mode here.
    m_mode = raw;
    SettingsStore::setValue(SettingsStore::Keys::slideshowMode, raw);
    Q_EMIT changed();
}

void DesktopSlideshowSettingsModel::next() { m_manager->next(); }

void DesktopSlideshowSettingsModel::setOverlayEnabled(bool enabled)
{
    m_overlayEnabled = enabled;
    SettingsStore::setValue(SettingsStore::Keys::slideshowOverlayEnabled, enabled);
    Q_EMIT changed();
}

void DesktopSlideshowSettingsModel::setOverlayPosition(const QString& raw)
{
    m_overlayPosition = raw;
    SettingsStore::setValue(SettingsStore::Keys::slideshowOverlayPosition, raw);
    // The position, font-size and opacity setters ask the manager to redraw its overlay after
    // storing. The overlay-enabled and duration setters only store.
    m_manager->updateOverlayAppearance();
    Q_EMIT changed();
}

void DesktopSlideshowSettingsModel::setOverlayFontSize(double points)
{
    m_overlayFontSize = points;
    SettingsStore::setValue(SettingsStore::Keys::slideshowOverlayFontSize, points);
    m_manager->updateOverlayAppearance();
    Q_EMIT changed();
}

void DesktopSlideshowSettingsModel::setOverlayOpacity(double opacity)
{
    m_overlayOpacity = opacity;
    SettingsStore::setValue(SettingsStore::Keys::slideshowOverlayOpacity, opacity);
    m_manager->updateOverlayAppearance();
    Q_EMIT changed();
}

void DesktopSlideshowSettingsModel::setOverlayDuration(double seconds)
{
    m_overlayDuration = seconds;
    SettingsStore::setValue(SettingsStore::Keys::slideshowOverlayDuration, seconds);
    Q_EMIT changed();
}
