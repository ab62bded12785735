#pragma once
#include "Platform/Desktop/DesktopPicture.h"
#include "Platform/X11/DesktopIconWindows.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

// Displays whose video an opaque desktop (icon) window of another program hides: PCManFM, or
// Xfce's desktop without a compositor, paint their own background over the whole monitor. Such a
// display counts as covered, as under a full-screen window: the engine pauses its player, and the
// video's first frame goes to the icon manager as its picture where it lets us set one (PCManFM
// and its Qt twin); the icon manager's earlier picture comes back when the engine stops. An icon
// window that is see-through (a compositor and an alpha visual) covers nothing. Logs once per
// display and change which icon manager covers it and what was done. Main thread only.
class DesktopIconCover {
public:
    static DesktopIconCover& shared();

    enum class Change { None, Covered, Uncovered };
    // Takes the display's icon windows as they are now; `video` is the file its player shows.
    Change update(const QString& displayId, const DesktopIconWindows::Cover& cover, const QUrl& video);
    bool isCovered(const QString& displayId) const { return m_covered.contains(displayId); }
    // The display's video stops: it is no longer covered, and with `restorePicture` the icon
    // manager gets its earlier picture back once no display of ours is covered by it any more.
    void forget(const QString& displayId, bool restorePicture);

    // The still picture of a video (the engine's first-frame sampler); tests may count its calls.
    using FrameSource = std::function<std::optional<QUrl>(const QUrl& video)>;
    void setFrameSource(FrameSource source) { m_frameSource = std::move(source); }

private:
    DesktopIconCover() = default;

    // Display id -> the icon manager covering it.
    QHash<QString, QString> m_covered;
    // Icon manager -> its picture from before our first change.
    QHash<QString, DesktopPicture::IconManagerPicture> m_earlier;
    // Icon manager -> the video whose frame it shows now.
    QHash<QString, QUrl> m_shown;
    FrameSource m_frameSource;
};
