#pragma once
#include <QList>
#include <QString>
#include <QStringList>

// The desktop environment's own wallpaper setting, which the desktop picture is handed to when
// one is running (named by XDG_CURRENT_DESKTOP): GNOME and its kin, Cinnamon and MATE through
// gsettings, Xfce through xfconf-query, KDE Plasma through its shell's scripting over D-Bus. Every
// program runs with an argument vector, never through a shell.
//
// The values there are the user's. Before the first time a picture of the engine's own (the
// picture under a video) replaces one, it is read and kept in "DesktopSettingKept.json" of the
// support folder, written atomically before anything is written to the desktop, so that a killed
// process loses nothing; a value that cannot be read is not written. With each value the file
// names what the engine wrote there. The kept values are given back when the engine's pictures go
// (Stop, quit) and at the next start of the application, each only where the desktop still holds
// what the engine wrote: a value set meanwhile in the desktop's own settings (or by another
// program) is the user's, stays, and is kept no more; an engine write after it keeps it instead of
// the older one. A picture the user chooses here becomes their own setting as well: the values it
// replaces are no longer kept, and nothing gives back over it.
namespace DesktopSetting {

// One value of the desktop's settings that a desktop picture is written to.
struct Value {
    QString key;         // names the value: the program and where it lives
    QStringList write;   // the command line that writes the picture there
};

// The values a picture `file` on monitor `monitorName` (its RandR name) is written to, in order.
QList<Value> values(const QString& file, const QString& monitorName);

enum class Writer { engine, user };
// Writes `file` to the desktop's values; by the engine, the values it replaces are kept first.
void write(const QString& file, const QString& monitorName, Writer writer);

// Gives every kept value back where the desktop still holds the engine's picture; the ones given
// back and the ones the user set since are kept no more, the others (their program missing or
// failing) stay for a later time.
void giveBack();

// Where the kept values live.
QString keptFilePath();
}
