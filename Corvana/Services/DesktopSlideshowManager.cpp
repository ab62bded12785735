#include "DesktopSlideshowManager.h"

#include "Media/VideoProcessing/VideoWallpaperManager.h"
#include "Media/VideoProcessing/WebWallpaperManager.h"
#include "Platform/Desktop/DesktopPicture.h"
#include "Platform/Desktop/DesktopSetting.h"
#include "Platform/Paths.h"
#include "Platform/Workspace.h"
#include "Services/SlideshowOverlay.h"
#include "Services/WallpaperAssignmentController.h"
#include "Utilities/AppLog.h"
#include "Utilities/ScreenManager.h"
#include "Utilities/SettingsStore.h"

#include <QDir>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>
#include <sys/stat.h>
#include <thread>

namespace {
constexpr double kDefaultInterval = 900.0;
constexpr double kShortestInterval = 1.0;


struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
};

std::optional<FileIdentity> identityOf(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return FileIdentity{quint64(info.st_dev), quint64(info.st_ino)};
}

// One run of the name: digits (compared by value) or a single other character.
int compareDigitRuns(const QString& a, qsizetype& i, const QString& b, qsizetype& j)
{
    const auto skipZeros = [](const QString& s, qsizetype& k) {
        while (k + 1 < s.size() && s[k] == QLatin1Char('0') && s[k + 1].isDigit())
            ++k;
    };
    skipZeros(a, i);
    skipZeros(b, j);
    qsizetype ea = i, eb = j;
    while (ea < a.size() && a[ea].isDigit())
        ++ea;
    while (eb < b.size() && b[eb].isDigit())
        ++eb;
    int result = 0;
    if (ea - i != eb - j) {
        result = ea - i < eb - j ? -1 : 1;
    } else {
        for (qsizetype k = 0; k < ea - i && result == 0; ++k)
            if (a[i + k] != b[j + k])
                result = a[i + k].digitValue() < b[j + k].digitValue() ? -1 : 1;
    }
    i = ea;
    j = eb;
    return result;
}
}

namespace {
// Each display's desktop picture from before the slideshow began, kept on disk while it runs, so
// that switching it off after a later launch still gives them back: the picture's path by display
// id, empty where none was recorded.
QString beforeFilePath() { return Paths::dataHome() + QStringLiteral("/Corvana/SlideshowBefore.json"); }

void writeBefore(const QHash<QString, DesktopPicture::Snapshot>& before)
{
    QJsonObject o;
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        o.insert(it.key(), it.value().url.isLocalFile() ? it.value().url.toLocalFile() : QString());
    QDir().mkpath(QFileInfo(beforeFilePath()).absolutePath());
    QSaveFile f(beforeFilePath());
    if (f.open(QIODevice::WriteOnly)) {
        f.write(QJsonDocument(o).toJson(QJsonDocument::Compact));
        f.commit();
    }
}

QHash<QString, DesktopPicture::Snapshot> readBefore()
{
    QHash<QString, DesktopPicture::Snapshot> before;
    QFile f(beforeFilePath());
    if (!f.open(QIODevice::ReadOnly))
        return before;
    const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
    for (auto it = o.begin(); it != o.end(); ++it) {
        const QString path = it.value().toString();
        before.insert(it.key(), DesktopPicture::Snapshot{path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path),
                                                         DesktopPicture::latestChoice(it.key())});
    }
    return before;
}
}

DesktopSlideshowManager& DesktopSlideshowManager::shared()
{
    static DesktopSlideshowManager* instance = new DesktopSlideshowManager;
    return *instance;
}

int DesktopSlideshowManager::s_decodeTimeLimitMs = 20000;
std::atomic<int> DesktopSlideshowManager::DecodeHandoff::running{0};

namespace {
// At the application's end a decode that is still working gets a moment to finish before Qt tears
// down what it decodes with (image readers, their plugins); one held by a file that blocks is left
// behind, as it touches nothing while it waits. Runs while the application object still exists.
void letRunningDecodesFinish()
{
    for (int waited = 0; waited < 2000 && DesktopSlideshowManager::decodesRunning() > 0; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}
}

DesktopSlideshowManager::DesktopSlideshowManager(QObject* parent)
    : QObject(parent), m_handoff(std::make_shared<DecodeHandoff>())
{
    m_handoff->receiver = this;
}

DesktopSlideshowManager::~DesktopSlideshowManager()
{
    {
        const QMutexLocker lock(&m_handoff->mutex); // a decode finishing now hands nothing over
        m_handoff->receiver = nullptr;
    }
    delete m_overlay.data();
}

const QStringList& DesktopSlideshowManager::supportedExtensions()
{
    static const QStringList extensions{QStringLiteral("jpg"),  QStringLiteral("jpeg"), QStringLiteral("png"),
                                        QStringLiteral("tiff"), QStringLiteral("tif"),  QStringLiteral("bmp"),
                                        QStringLiteral("gif"),  QStringLiteral("heic"), QStringLiteral("heif"),
                                        QStringLiteral("webp"), QStringLiteral("avif")};
    return extensions;
}

// ---- Names and bookmarks -------------------------------------------------------------------

bool DesktopSlideshowManager::namesInOrder(const QString& a, const QString& b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            if (const int c = compareDigitRuns(a, i, b, j); c != 0)
                return c < 0;
            continue;
        }
        const QChar ca = a[i].toCaseFolded(), cb = b[j].toCaseFolded();
        if (ca != cb)
            return ca < cb;
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

void DesktopSlideshowManager::sortNames(QStringList& names) { std::stable_sort(names.begin(), names.end(), namesInOrder); }

QByteArray DesktopSlideshowManager::makeBookmark(const QString& path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const auto identity = identityOf(absolute);
    if (!identity)
        return {};
    return QJsonDocument(QJsonObject{{QStringLiteral("path"), absolute},
                                     {QStringLiteral("dev"), QString::number(identity->device)},
                                     {QStringLiteral("inode"), QString::number(identity->inode)}})
        .toJson(QJsonDocument::Compact);
}

std::optional<DesktopSlideshowManager::ResolvedBookmark> DesktopSlideshowManager::resolveBookmark(const QByteArray& bookmark)
{
    const QJsonObject object = QJsonDocument::fromJson(bookmark).object();
    const QString path = object.value(QStringLiteral("path")).toString();
    bool devOk = false, inodeOk = false;
    const quint64 device = object.value(QStringLiteral("dev")).toString().toULongLong(&devOk);
    const quint64 inode = object.value(QStringLiteral("inode")).toString().toULongLong(&inodeOk);
    if (path.isEmpty() || !QDir::isAbsolutePath(path) || !devOk || !inodeOk)
        return std::nullopt;
    const auto same = [&](const QString& candidate) {
        const auto identity = identityOf(candidate);
        return identity && identity->device == device && identity->inode == inode;
    };
    if (same(path))
        return ResolvedBookmark{path, false};
    const QDir parent = QFileInfo(path).absoluteDir();
    if (!parent.exists())
        return std::nullopt;
    for (const QString& name : parent.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QString candidate = parent.absoluteFilePath(name);
        if (same(candidate))
            return ResolvedBookmark{candidate, true};
    }
    return std::nullopt;
}

void DesktopSlideshowManager::saveFolderBookmark(const QString& path)
{
    const QByteArray bookmark = makeBookmark(path);
    if (bookmark.isEmpty()) {
        AppLog::slideshow.error("Failed to save folder bookmark: %s", QStringLiteral("The folder cannot be read: ") + path);
        return;
    }
    SettingsStore::setValue(SettingsStore::Keys::slideshowFolderBookmark, bookmark);
}

std::optional<QString> DesktopSlideshowManager::resolveFolderPath()
{
    if (const auto bookmark = SettingsStore::storedData(SettingsStore::Keys::slideshowFolderBookmark); bookmark && !bookmark->isEmpty()) {
        if (const auto resolved = resolveBookmark(*bookmark)) {
            if (resolved->stale)
                saveFolderBookmark(resolved->path);
            if (QFileInfo::exists(resolved->path))
                return resolved->path;
        }
    }
    if (const auto path = SettingsStore::storedString(SettingsStore::Keys::slideshowFolderPath); path && !path->isEmpty()
        && QFileInfo::exists(*path))
        return *path;
    return std::nullopt;
}

// ---- Images ----------------------------------------------------------------------------------

void DesktopSlideshowManager::refreshImageList()
{
    const int before = imageCount();
    m_imageFiles.clear();
    if (m_folderPath && QFileInfo(*m_folderPath).isDir()) {
        // The test is on the name alone, as the Part says; hidden entries and sub-folders' contents
        // are not looked at.
        QStringList names = QDir(*m_folderPath).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        names.erase(std::remove_if(names.begin(), names.end(),
                                   [](const QString& name) {
                                       return name.startsWith(QLatin1Char('.'))
                                           || !supportedExtensions().contains(QFileInfo(name).suffix().toLower());
                                   }),
                    names.end());
        sortNames(names);
        const QDir folder(*m_folderPath);
        for (const QString& name : std::as_const(names))
            m_imageFiles.append(folder.absoluteFilePath(name));
        AppLog::slideshow.info("Refreshed image list: %ld images", m_imageFiles.size());
    }
    if (imageCount() != before)
        Q_EMIT imageCountChanged(imageCount());
}

double DesktopSlideshowManager::interval()
{
    const QVariant stored = SettingsStore::storedValue(SettingsStore::Keys::slideshowInterval);
    bool ok = false;
    double seconds = stored.toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds <= 0)
        return kDefaultInterval;
    // A tiny interval would keep the main thread busy: one second at least.
    return std::max(seconds, kShortestInterval);
}

bool DesktopSlideshowManager::timerActive() const { return m_timer && m_timer->isActive(); }

void DesktopSlideshowManager::startTimer()
{
    if (m_timer)
        m_timer->deleteLater();
    m_timer = new QTimer(this);
    m_timer->setTimerType(Qt::CoarseTimer);
    m_timer->setInterval(int(std::min(interval() * 1000.0, double(std::numeric_limits<int>::max()))));
    // The change is queued: it never runs inside the timer's callout.
    connect(m_timer, &QTimer::timeout, this, [this] {
        QMetaObject::invokeMethod(this, &DesktopSlideshowManager::changeToNextImage, Qt::QueuedConnection);
    });
    m_timer->start();
}

void DesktopSlideshowManager::changeToNextImage()
{
    if (m_imageFiles.isEmpty())
        return;
    if (m_changing) {
        // Never a queue of decodes: one change waits for the running one.
        m_changeWaiting = true;
        return;
    }
    const int count = int(m_imageFiles.size());
    const QString mode = SettingsStore::storedString(SettingsStore::Keys::slideshowMode).value_or(QStringLiteral("random"));
    int index = 0;
    if (mode == QLatin1String("sequential")) {
        index = (m_currentIndex + 1) % count;
    } else if (count > 1) {
        do
            index = int(QRandomGenerator::system()->bounded(count));
        while (index == m_currentIndex);
    }
    m_currentIndex = index;
    const QString path = m_imageFiles[index];
    const QString name = QFileInfo(path).fileName();
    setCurrentFileName(name);
    if (!QFileInfo::exists(path)) {
        AppLog::slideshow.error("Image file missing: %{public}s", name);
        return;
    }
    // Decoded off the main thread, once for every screen; each screen gets it scaled to its size.
    QList<DesktopPicture::Placement> screens;
    QList<QSize> sizes;
    for (QScreen* screen : QGuiApplication::screens()) {
        screens.append(DesktopPicture::Placement{displayId(*screen), screen->name(), screen->geometry()});
        sizes.append(screen->geometry().size());
    }
    m_changing = true;
    m_decoding = true;
    const quint64 run = m_run;
    const quint64 change = ++m_change;
    // The decode runs on a thread of its own that nobody waits for: a file that blocks (a stalled
    // network share) holds only that thread, never the next change nor the application's exit. Its
    // result is handed to the main thread while this object lives, and dropped when the change was
    // given up meanwhile.
    const std::shared_ptr<DecodeHandoff> handoff = m_handoff;
    static const bool waitsAtExit = [] {
        qAddPostRoutine(letRunningDecodesFinish);
        return true;
    }();
    (void)waitsAtExit;
    ++DecodeHandoff::running;
    std::thread([handoff, run, change, name, screens, url = QUrl::fromLocalFile(path), sizes] {
        DesktopPicture::PreparedPicture picture = DesktopPicture::preparePicture(url, sizes);
        {
            const QMutexLocker lock(&handoff->mutex);
            if (handoff->receiver)
                QMetaObject::invokeMethod(handoff->receiver, [receiver = handoff->receiver, picture = std::move(picture), run, change, name, screens] {
                    if (run != receiver->m_run || change != receiver->m_change)
                        return;
                    receiver->m_decoding = false;
                    receiver->finishChange(picture, name, screens);
                }, Qt::QueuedConnection);
        }
        --DecodeHandoff::running;
    }).detach();
    QTimer::singleShot(s_decodeTimeLimitMs, this, [this, run, change, name] {
        if (run != m_run || change != m_change || !m_decoding)
            return; // decoded in time (or given up already)
        AppLog::slideshow.error("Skipped %{public}s: not decoded within %d s", name, s_decodeTimeLimitMs / 1000);
        ++m_change; // its picture, should it still come, is not set
        m_decoding = false;
        endChange();
    });
}

int DesktopSlideshowManager::decodesRunning() { return DecodeHandoff::running; }

void DesktopSlideshowManager::setDecodeTimeLimit(int milliseconds) { s_decodeTimeLimitMs = milliseconds; }

void DesktopSlideshowManager::endChange()
{
    m_changing = false;
    if (m_changeWaiting) {
        m_changeWaiting = false;
        changeToNextImage();
    }
}

void DesktopSlideshowManager::finishChange(const DesktopPicture::PreparedPicture& picture, const QString& name,
                                           const QList<DesktopPicture::Placement>& screens)
{
    // Every screen in order; the desktop is painted once for all of them, off the main thread.
    const quint64 run = m_run;
    DesktopPicture::setDesktopImageURL(picture, screens, DesktopPicture::Origin::slideshow, this,
                                       [this, run, name, screens](const QList<Result<void>>& results) {
        for (qsizetype i = 0; i < screens.size(); ++i)
            if (!results[i].ok())
                AppLog::slideshow.error("Failed to set wallpaper on %{public}s: %{public}s", screens[i].monitorName,
                                        results[i].error().description);
        const bool shown = std::any_of(results.begin(), results.end(), [](const Result<void>& r) { return r.ok(); });
        if (shown)
            AppLog::slideshow.info("Wallpaper changed to: %{public}s", name);
        else
            AppLog::slideshow.error("Wallpaper not changed to %{public}s", name);
        if (run != m_run)
            return; // stopped while the desktop was painted
        if (shown) {
            if (SettingsStore::slideshowOverlayEnabled())
                showOverlay(name);
            Q_EMIT imageShown(name);
        }
        endChange();
    });
    // The record and the count of choices changed before the painting: a stop that comes meanwhile
    // finds the slideshow's picture recorded.
    if (!picture.error)
        for (const DesktopPicture::Placement& screen : screens)
            m_shownChoice.insert(screen.displayId, DesktopPicture::latestChoice(screen.displayId));
}

// ---- Operations ------------------------------------------------------------------------------

void DesktopSlideshowManager::takeUpEarlierRun()
{
    // Once this run's slideshow began, what is held (and the file) is its own.
    if (m_isRunning || !m_before.isEmpty())
        return;
    m_before = readBefore();
    m_shownChoice.clear();
}

void DesktopSlideshowManager::restoreState()
{
    // Read at launch even when the slideshow is not resumed: a picture chosen from now on is told
    // apart from the one the earlier run's slideshow left.
    takeUpEarlierRun();
    if (!SettingsStore::slideshowEnabled())
        return;
    const auto path = resolveFolderPath();
    if (!path) {
        AppLog::slideshow.error("Slideshow was enabled but folder is not accessible; disabling");
        SettingsStore::setValue(SettingsStore::Keys::slideshowEnabled, false);
        return;
    }
    setFolderPath(*path);
    refreshImageList();
    if (m_imageFiles.isEmpty()) {
        AppLog::slideshow.error("Slideshow folder has no images; disabling");
        SettingsStore::setValue(SettingsStore::Keys::slideshowEnabled, false);
        return;
    }
    startTimer();
    setRunning(true);
    AppLog::slideshow.info("Slideshow restored: %ld images, interval=%fs", m_imageFiles.size(), interval());
}

void DesktopSlideshowManager::start()
{
    const auto path = resolveFolderPath();
    if (!path) {
        AppLog::slideshow.error("Cannot start slideshow: no folder selected");
        return;
    }
    setFolderPath(*path);
    refreshImageList();
    if (m_imageFiles.isEmpty()) {
        AppLog::slideshow.error("Folder has no supported images");
        return;
    }
    // The slideshow takes the desktop over: the engine's videos stop with the pictures they kept
    // put back, then the web wallpapers.
    VideoWallpaperManager& engine = VideoWallpaperManager::shared();
    const QList<QString> running = engine.runningDisplays();
    if (!running.isEmpty())
        engine.stop(VideoWallpaperManager::DisplaySet(running.begin(), running.end()), true);
    WebWallpaperManager::shared().stop();
    if (!m_isRunning) {
        // What each display shows now, with the videos' pictures put back, is what it gets back
        // when the slideshow is switched off (a restart keeps what the first start found). A
        // display still showing what an earlier run's slideshow left there (it ran at that quit and
        // was not resumed since) keeps the picture from before that slideshow instead.
        takeUpEarlierRun();
        const QHash<QString, DesktopPicture::Snapshot> earlier = std::exchange(m_before, {});
        m_shownChoice.clear();
        for (QScreen* screen : QGuiApplication::screens()) {
            const QString id = displayId(*screen);
            const quint64 latest = DesktopPicture::latestChoice(id);
            if (earlier.contains(id) && earlier.value(id).choice == latest)
                m_before.insert(id, earlier.value(id));
            else
                m_before.insert(id, DesktopPicture::snapshot(id).value_or(DesktopPicture::Snapshot{QUrl(), latest}));
        }
        writeBefore(m_before);
    }
    SettingsStore::setValue(SettingsStore::Keys::slideshowEnabled, true);
    setRunning(true);
    beginRun();
    m_currentIndex = -1;
    changeToNextImage();
    startTimer();
    AppLog::slideshow.info("Slideshow started: %ld images from %{public}s", m_imageFiles.size(), *path);
}

void DesktopSlideshowManager::showOverlay(const QString& fileName)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    if (!m_overlay)
        m_overlay = new SlideshowOverlayWindow;
    m_overlay->showLabel(fileName);
}

void DesktopSlideshowManager::updateOverlayAppearance()
{
    if (m_overlay)
        m_overlay->updateAppearance();
}

void DesktopSlideshowManager::beginRun()
{
    ++m_run;
    m_changing = false;
    m_decoding = false;
    m_changeWaiting = false;
}

void DesktopSlideshowManager::stop()
{
    const bool wasRunning = m_isRunning;
    beginRun(); // a picture still decoding is never set
    if (m_overlay) {
        m_overlay->dismiss();
        m_overlay->deleteLater();
        m_overlay = nullptr;
    }
    if (m_timer) {
        m_timer->stop();
        m_timer->deleteLater();
        m_timer = nullptr;
    }
    setRunning(false);
    SettingsStore::setValue(SettingsStore::Keys::slideshowEnabled, false);
    setCurrentFileName(QString());
    AppLog::slideshow.info("Slideshow stopped");
    if (!wasRunning)
        return;
    QFile::remove(beforeFilePath());
    // Each display's desktop picture goes back to what it was before the slideshow (another
    // program's picture kept as a file, the picture from before a video, or none), where the
    // slideshow's picture is still the latest choice: what a video started next keeps and puts
    // back at its Stop and at quit.
    for (QScreen* screen : QGuiApplication::screens()) {
        const QString id = displayId(*screen);
        if (!m_before.contains(id))
            continue;
        const DesktopPicture::Snapshot before = m_before.value(id);
        const quint64 latest = DesktopPicture::latestChoice(id);
        if (latest != m_shownChoice.value(id, before.choice))
            continue;
        if (!DesktopPicture::restore(DesktopPicture::Snapshot{before.url, latest}, id, screen->name(), screen->geometry()))
            AppLog::slideshow.error("The desktop picture from before the slideshow was not put back on %{public}s", screen->name());
    }
    m_before.clear();
    m_shownChoice.clear();
    // The desktop environment's setting gets back the user's values the slideshow's pictures
    // replaced, where it still shows one; under a video's picture they stay kept for its end.
    DesktopSetting::giveBackFromSlideshow();
    // The desktop goes back to what each display was given: its recorded wallpaper, as the
    // Displays tab lists it.
    WallpaperAssignmentController::shared().restoreAssignments();
}

void DesktopSlideshowManager::reschedule()
{
    if (!m_isRunning)
        return;
    startTimer();
    AppLog::slideshow.info("Slideshow rescheduled with interval=%fs", interval());
}

void DesktopSlideshowManager::next()
{
    if (m_isRunning)
        changeToNextImage();
}

std::optional<QString> DesktopSlideshowManager::selectFolder()
{
    QFileDialog dialog(nullptr, QStringLiteral("Choose a folder containing images for the desktop slideshow"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Select"));
    dialog.setObjectName(QStringLiteral("SlideshowFolderChooser"));
    Workspace::placeOpenPanel(&dialog, Workspace::PanelFiles::Pictures);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    const QString path = dialog.selectedFiles().first();
    useFolder(path);
    return path;
}

void DesktopSlideshowManager::useFolder(const QString& path)
{
    setFolderPath(path);
    SettingsStore::setValue(SettingsStore::Keys::slideshowFolderPath, path);
    saveFolderBookmark(path);
    refreshImageList();
    m_currentIndex = -1;
}

void DesktopSlideshowManager::setRunning(bool running)
{
    if (m_isRunning == running)
        return;
    m_isRunning = running;
    Q_EMIT isRunningChanged(running);
}

void DesktopSlideshowManager::setCurrentFileName(const QString& name)
{
    if (m_currentFileName == name)
        return;
    m_currentFileName = name;
    Q_EMIT currentFileNameChanged(name);
}

void DesktopSlideshowManager::setFolderPath(const std::optional<QString>& path)
{
    if (m_folderPath == path)
        return;
    m_folderPath = path;
    Q_EMIT folderPathChanged(path.value_or(QString()));
}
