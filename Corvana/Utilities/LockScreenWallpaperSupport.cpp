/*
 * Both functions hand Workspace the same label and the same ordered list of settings commands,
 * each a program followed by its arguments.
 */
#include "LockScreenWallpaperSupport.h"

#include "Platform/Workspace.h"

namespace {
const QString what = QStringLiteral("wallpaper settings");

const QList<QStringList>& settingsPrograms()
{
    // The list order is the order of preference: the first entry Workspace finds available is the
    // one used. xfdesktop-settings takes no arguments.
    static const QList<QStringList> programs = {
        {QStringLiteral("gnome-control-center"), QStringLiteral("background")},
        {QStringLiteral("cinnamon-settings"), QStringLiteral("backgrounds")},
        {QStringLiteral("mate-appearance-properties"), QStringLiteral("--show-page=background")},
        {QStringLiteral("xfdesktop-settings")},
        {QStringLiteral("systemsettings"), QStringLiteral("kcm_wallpaper")},
    };
    return programs;
}
}

std::optional<QString> LockScreenWallpaperSupport::openWallpaperSettings() { return Workspace::startFirstAvailable(what, settingsPrograms()); }

std::optional<QString> LockScreenWallpaperSupport::wallpaperSettingsUnavailable() { return Workspace::missingPrograms(what, settingsPrograms()); }
