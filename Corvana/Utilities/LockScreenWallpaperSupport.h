#pragma once
#include <QString>
#include <optional>

// Helpers of the lock-screen option.
namespace LockScreenWallpaperSupport {
// Opens the desktop's own background (wallpaper) settings, where the lock-screen picture is chosen:
// the first settings program of the known desktops that is installed, run without a shell.
// Nothing when one started, else why not.
std::optional<QString> openWallpaperSettings();
// Why no wallpaper settings program can ever start here (none is installed), or nothing.
std::optional<QString> wallpaperSettingsUnavailable();
}
