#pragma once

// Helpers of the lock-screen option.
namespace LockScreenWallpaperSupport {
// Opens the desktop's own background (wallpaper) settings, where the lock-screen picture is chosen:
// the first settings program of the known desktops that is installed, run without a shell.
// Nothing happens when none is installed.
void openWallpaperSettings();
}
