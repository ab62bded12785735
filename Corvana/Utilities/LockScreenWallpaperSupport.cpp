#include "LockScreenWallpaperSupport.h"

#include "Platform/Workspace.h"

void LockScreenWallpaperSupport::openWallpaperSettings()
{
    Workspace::startFirstAvailable({
        {QStringLiteral("gnome-control-center"), QStringLiteral("background")},
        {QStringLiteral("cinnamon-settings"), QStringLiteral("backgrounds")},
        {QStringLiteral("mate-appearance-properties"), QStringLiteral("--show-page=background")},
        {QStringLiteral("xfdesktop-settings")},
        {QStringLiteral("systemsettings"), QStringLiteral("kcm_wallpaper")},
    });
}
