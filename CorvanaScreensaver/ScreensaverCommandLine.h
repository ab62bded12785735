#pragma once
// Where the module draws, as the screen-saver daemon asks: "--window-id ID" or "-window-id ID"
// (a preview), else the window in $XSCREENSAVER_WINDOW (set with "--root"/"-root" when the screen
// saver runs), else with "--root" the real root window, else a window of its own (for trying it
// out). IDs are decimal or 0x-hexadecimal.
#include <QByteArray>
#include <QStringList>
#include <optional>

namespace ScreensaverCommandLine {
enum class Target { HostWindow, RootWindow, OwnWindow };

struct Options {
    Target target = Target::OwnWindow;
    quint32 window = 0; // for HostWindow
    QStringList problems; // arguments that were not understood, for the log

    bool operator==(const Options&) const = default;
};

Options parse(const QStringList& arguments, const QByteArray& xscreensaverWindow);
}
