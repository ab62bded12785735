#include "WebEngineSandbox.h"

#include <QList>
#include <cstdlib>
#include <unistd.h>

namespace WebEngineSandbox {

bool refusesToStart(bool runsAsRoot, const std::optional<QByteArray>& disableSandbox, const QByteArray& chromiumFlags)
{
    if (!runsAsRoot || disableSandbox)
        return false;
    const QList<QByteArray> switches = chromiumFlags.simplified().split(' ');
    return !switches.contains(QByteArrayLiteral("--no-sandbox"));
}

std::optional<QString> refusalAtStart(const QString& program)
{
    const bool root = ::getuid() == 0 || ::geteuid() == 0;
    const char* variable = std::getenv("QTWEBENGINE_DISABLE_SANDBOX");
    const std::optional<QByteArray> disableSandbox =
        variable ? std::optional<QByteArray>(QByteArray(variable)) : std::nullopt;
    if (!refusesToStart(root, disableSandbox, qgetenv("QTWEBENGINE_CHROMIUM_FLAGS")))
        return std::nullopt;
    return QStringLiteral(
               "%1 does not run as root: the pages it shows (wallpaper overlays, previews, the marketplace)\n"
               "run in the web engine's sandbox, which does not work for root.\n"
               "Start it as your own user, from a terminal of your desktop session, without sudo.\n"
               "To run it as root anyway, with its pages outside that sandbox, set QTWEBENGINE_DISABLE_SANDBOX=1.\n")
        .arg(program);
}

}
