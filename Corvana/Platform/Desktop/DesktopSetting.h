#pragma once
#include <QList>
#include <QString>
#include <QStringList>

// The desktop environment's own wallpaper setting, which the desktop picture is handed to when
// one is running (named by XDG_CURRENT_DESKTOP): GNOME and its kin, Cinnamon and MATE through
// gsettings, Xfce through xfconf-query, KDE Plasma through its shell's scripting over D-Bus. Every
// program runs with an argument vector, never through a shell.
//
// The values there are the user's. Before the first time a picture of the application's own (the
// picture under a video, a slideshow's picture) replaces one, it is read and kept in
// "DesktopSettingKept.json" of the support folder, written atomically before anything is written to
// the desktop, so that a killed process loses nothing; a value that cannot be read is not written.
// With each value the file names what the application wrote there, and the slideshow's latest
// picture there. The kept values are given back when the application's pictures go (Stop, quit,
// the slideshow switched off) and at the next start of the application, each only where the
// desktop still holds what the application wrote: a value set meanwhile in the desktop's own
// settings (or by another program) is the user's, stays, and is kept no more; a write after it
// keeps it instead of the older one. Each place is read right before its own write, with nothing
// slow between (a value found new is kept on disk and read once more first), so that a value the
// user sets at the moment of a write is seen or set after it, never written over unseen. While the slideshow is on (it runs, or the next start resumes
// it), a place it wrote to shows its picture instead and its value stays kept. A picture the user
// chooses here becomes their own setting as well: the values it replaces are no longer kept, and
// nothing gives back over it.
namespace DesktopSetting {

// One value of the desktop's settings that a desktop picture is written to.
struct Value {
    QString key;         // names the value: the program and where it lives
    QStringList write;   // the command line that writes the picture there
};

// The values a picture `file` on monitor `monitorName` (its RandR name) is written to, in order.
QList<Value> values(const QString& file, const QString& monitorName);

// Who writes: the engine (the picture under a video), the slideshow, or the user's own choice.
enum class Writer { engine, slideshow, user };
// Writes `file` to the desktop's values; by the engine or the slideshow, the values it replaces are
// kept first.
void write(const QString& file, const QString& monitorName, Writer writer);

// Gives every kept value back where the desktop still holds what the application wrote; the ones
// given back and the ones the user set since are kept no more, the others (their program missing
// or failing) stay for a later time. With `slideshowOn`, a place the slideshow wrote to shows the
// slideshow's latest picture there instead (under a video's picture too) and stays kept.
void giveBack(bool slideshowOn = false);

// The slideshow is switched off: where the desktop still shows its picture, the kept value goes
// back; under another picture of the application's (a video's) it stays kept for that one's end.
void giveBackFromSlideshow();

// Where the kept values live.
QString keptFilePath();
}
