#pragma once
// Whether a program that shows web pages may start as the user it runs as.
//
// The web engine runs every page in a sandbox that cannot work for root, and as root it ends the
// whole process when the first page starts, taking unsaved work and the desktop's wallpapers with
// it. Running pages without that sandbox is left to the user's explicit choice: the engine's own
// switch, the variable QTWEBENGINE_DISABLE_SANDBOX (set, whatever its value) or "--no-sandbox" among
// QTWEBENGINE_CHROMIUM_FLAGS. Without it, a program run as root refuses at its start, before it
// makes a window or touches its files, with words that say what to do instead.
//
// Uses Qt's core only, and no QCoreApplication: the programs ask before they make theirs. The
// screen-saver module compiles this file into its own program.
#include <QByteArray>
#include <QString>
#include <optional>

namespace WebEngineSandbox {
// The decision from its inputs: whether the process runs as root (real or effective user), the
// variable's value (nullopt when unset) and the engine's extra switches.
bool refusesToStart(bool runsAsRoot, const std::optional<QByteArray>& disableSandbox, const QByteArray& chromiumFlags);

// For this process and its environment: the words to print and end with when it must not start
// (`program` names it: "Corvana", "Corvana's screen saver"), nothing when it may.
std::optional<QString> refusalAtStart(const QString& program);
}
