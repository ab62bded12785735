#pragma once
#include "Models/WallpaperProject.h"
#include "Platform/Desktop/DesktopPicture.h"
#include "Platform/Error.h"

#include <QColor>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QUrl>
#include <functional>
#include <optional>

class QScreen;

// The desktop picture under a video wallpaper: the video's first frame or the colour sampled
// from its top, made on a worker while the video starts; the display's own picture, kept from
// the first start on and put back when the engine stops. One shared instance; main thread only.
class DesktopUnderlay : public QObject {
    Q_OBJECT
public:
    using Project = std::optional<WallpaperProject>;
    // Tells whether the start that asked for a display's picture still shows there.
    using StillShowing = std::function<bool(const QString& displayId)>;

    static DesktopUnderlay& shared();

    // Chooses and sets the picture under `url` on `screen`: the weather placeholder of a project
    // with particles, else the first frame (when the setting asks for it), else the sampled colour
    // (unless sampling is off). A picture that needs a frame decoded is set later, and only while
    // this is still the display's latest choice and `stillShowing` says so.
    void choose(const QUrl& url, const Project& project, QScreen* screen, StillShowing stillShowing);
    // The picture a display added during playback gets, made at once.
    void chooseNow(const QUrl& url, QScreen* screen);
    // Voids the display's pending picture (a stop or a later start).
    void forget(const QString& displayId) { m_tickets.remove(displayId); }

    // The display's own picture: recorded once (engine-made pictures are never recorded; where
    // none is recorded, the picture another program left on the root window is kept), put back on
    // `restore` unless a picture was chosen for the display since, dropped when the display goes.
    // Once no display keeps one, `restore` also gives the desktop environment's setting back.
    void recordPreviousDesktopImage(const QString& displayId);
    void restorePreviousDesktopImage(const QString& displayId, QScreen* screen);
    void dropPreviousDesktopImage(const QString& displayId) { m_previous.remove(displayId); }
    std::optional<QUrl> previousDesktopImage(const QString& displayId) const;

    void setDesktopUnderlay(const QUrl& file, QScreen* screen);
    // True while the engine itself changes a desktop picture (display-change signals that follow
    // are its own doing).
    bool isSettingPicture() const { return m_settingPicture; }

    std::optional<QUrl> extractFirstFrameAsImage(const QUrl& url);
    std::optional<QColor> sampledTopColor(const QUrl& url);
    Result<QColor> extractAverageTopColor(const QUrl& url);
    Result<QUrl> makeSolidDesktopImage(const QColor& color);

    // The sampled-colour cache: trimmed to its 10 newest of over 20, or emptied.
    void trimColorCache();
    void clearColorCache() { m_sampledTopColorCache.clear(); }
    int sampledColorCacheSize() const { return m_sampledTopColorCache.size(); }
    void insertSampledColorForTesting(const QString& path, const QColor& color) { m_sampledTopColorCache.insert(path, color); }
    // Pictures still being made off the main thread, by video.
    int pendingJobs() const { return m_jobs.size(); }

private:
    DesktopUnderlay() = default;
    // What a worker made: a first-frame file, or a sampled colour (absent when the video could not
    // be sampled) and its solid picture.
    struct Job {
        std::optional<QUrl> file;
        std::optional<QColor> color;
    };
    // Runs `work` on a worker, once per `key` however many displays wait for it, and hands the
    // outcome to every waiting `done` on the main thread.
    void runJob(const QString& key, std::function<Job()> work, std::function<void(const Job&)> done);
    // Writes what the root window's background shows on the display to a file of the support
    // folder; none when it shows no picture.
    std::optional<QUrl> keepShownBackground(const QString& displayId);

    // Each display's own picture when a video first started over it, with the display's latest
    // choice then: put back on stop unless a picture was chosen for the display since.
    QHash<QString, DesktopPicture::Snapshot> m_previous;
    QMap<QString, QColor> m_sampledTopColorCache;
    QHash<QString, QList<std::function<void(const Job&)>>> m_jobs;
    // The choice each display's pending picture belongs to.
    QHash<QString, quint64> m_tickets;
    quint64 m_lastTicket = 0;
    bool m_settingPicture = false;
};
