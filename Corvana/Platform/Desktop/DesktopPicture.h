#pragma once
#include "Platform/Error.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QRect>
#include <QString>
#include <QUrl>

class QObject;
#include <functional>
#include <optional>
#include <utility>

// The desktop picture of each display. The picture is recorded per display id in
// "DesktopPictures.json" of the support folder, painted into the X root window at the monitor's
// place (and published through _XROOTPMAP_ID, where file managers and terminals read it), and
// handed to the desktop environment's own setting when one is running (DesktopSetting: GNOME,
// Cinnamon, MATE, XFCE, KDE), always as an argument vector, never through a shell.
namespace DesktopPicture {

// Where the record lives.
QString recordFilePath();

// The picture recorded for a display, if any.
std::optional<QUrl> desktopImageURL(const QString& displayId);

// Who puts a picture on a display. A choice (the user's picture) and a slideshow's picture count as
// the display's latest picture; a choice becomes the desktop environment's setting. An underlay is
// the engine's own picture under a running video and leaves the latest choice as it was. The
// slideshow's pictures and the underlays are the application's own: each is recorded with the
// user's picture it covers, and a snapshot of the display gives that one, never the application's;
// the desktop environment's values they replace are kept and given back (DesktopSetting).
enum class Origin { choice, underlay, slideshow };

// Makes a local image file the picture of one display: `monitorName` and `frame` are the monitor's
// RandR name and its place on the X screen. Fails, changing nothing, for a URL that is not a local
// file or a file that is not a readable image. The record and the root window are up to date when
// it returns.
Result<void> setDesktopImageURL(const QUrl& file, const QString& displayId, const QString& monitorName,
                                const QRect& frame, Origin origin = Origin::choice);

// A picture decoded once, ahead of setting it, for the displays it goes on: per frame size, the
// picture scaled to fill a frame of that size (cropped where its shape differs). Made by
// preparePicture on any thread; it touches no record and no window.
struct PreparedPicture {
    QUrl file;
    std::optional<Error> error; // why the file is no picture; nothing was decoded then
    QList<std::pair<QSize, QImage>> filled;
    QByteArray stamp; // the file's identity and times when it was read
};
// Decodes `file` once (no larger than the largest frame needs) and fills each frame size.
PreparedPicture preparePicture(const QUrl& file, const QList<QSize>& frameSizes);
// Where a picture goes: a display's id, its monitor's RandR name and its place on the X screen.
struct Placement {
    QString displayId;
    QString monitorName;
    QRect frame;
};
// setDesktopImageURL with a prepared picture for several displays, in their order: the record is
// written at once (main thread), the root window is painted once for all of them on a thread of
// its own, and then `done` runs on the main thread with one result per display (the picture's
// error for each when it is none), unless `context` is gone by then. Nothing is decoded again.
void setDesktopImageURL(const PreparedPicture& picture, const QList<Placement>& displays, Origin origin, QObject* context,
                        std::function<void(const QList<Result<void>>&)> done);

// A display's picture as it was when a video started over it, with the number of the choice that
// was latest then.
struct Snapshot {
    QUrl url;
    quint64 choice = 0;
};
// The user's picture of a display and its latest choice: the recorded picture, or, where the
// application's own picture is recorded (the slideshow's, an underlay), the user's picture it covers
// (without a URL when it covers none of ours). None when nothing is recorded, and none when another
// program has put a picture on the root window since our latest painting there: what the display
// shows then is that program's picture.
std::optional<Snapshot> snapshot(const QString& displayId);
// How many pictures have been chosen for a display in this run.
quint64 latestChoice(const QString& displayId);
// Puts a snapshot back when no picture has been chosen for the display since it was taken: a
// picture chosen later always stays, whenever the restore comes. True when it was put back. A
// snapshot without a URL (nothing was recorded for the display) removes the display's picture;
// once no display has one, the root window shows again what it showed before our first painting.
// Where another program has put a picture on the root window since our latest painting, that
// picture is the user's: the display's record goes and nothing is painted over it.
// The desktop environment's setting is left to DesktopSetting::giveBack.
bool restore(const Snapshot& snapshot, const QString& displayId, const QString& monitorName, const QRect& frame);

// Paints every recorded picture into the root window (nothing without an X display), over what the
// root showed before our first painting: a picture another program set stays wherever no picture
// of ours is recorded.
bool paintRootWindow();
// What the root window's background shows at `frame` now: a picture another program set, where
// no picture is recorded for a display. A null image when the root has no background picture.
QImage shownBackground(const QRect& frame);

// The command lines that hand `file` to the desktop environment named by XDG_CURRENT_DESKTOP.
QList<QStringList> desktopEnvironmentCommands(const QString& file, const QString& monitorName);

// Icon managers that paint their own opaque picture behind the icons: PCManFM ("pcmanfm") and its
// Qt twin ("pcmanfm-qt"), named by the instance part of their desktop window's WM_CLASS. Their
// command line reaches the picture of their first desktop only.
struct IconManagerPicture {
    QString file; // empty: a plain colour
    QString mode; // the program's own word for how the picture fills the desktop
    bool operator==(const IconManagerPicture&) const = default;
};
bool paintsOwnPicture(const QString& iconManager);
// The picture the icon manager shows now, read from its settings file; nothing when unknown.
std::optional<IconManagerPicture> iconManagerPicture(const QString& iconManager);
// `file` filling the desktop, cropped where its shape differs (as a video fills it).
IconManagerPicture fillingPicture(const QString& iconManager, const QString& file);
// The command lines that show `picture` (argument vectors, never a shell).
QList<QStringList> iconManagerCommands(const QString& iconManager, const IconManagerPicture& picture);
// Runs them; false for an icon manager we do not know or whose program is missing.
bool setIconManagerPicture(const QString& iconManager, const IconManagerPicture& picture);
}
