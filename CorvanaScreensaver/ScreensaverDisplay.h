#pragma once
// The display id of the screen a window covers, by the same rule and the same header as the
// application (Utilities/DisplayIdentity.h, Platform/X11/X11Monitors.h): the RandR monitor under the window's centre, else the
// primary monitor (the "main screen"), else the first one; none without monitors.
#include "Platform/X11/X11Monitors.h"
#include "Utilities/DisplayIdentity.h"

#include <QPoint>
#include <QString>
#include <optional>
#include <vector>

namespace ScreensaverDisplay {
// The monitor chosen for a window whose centre is at `centre` (global coordinates, or none when
// the window is unknown).
const X11Monitors::Monitor* monitorFor(const std::vector<X11Monitors::Monitor>& monitors,
                                       const std::optional<QPoint>& centre);
std::optional<QString> displayIdOf(const X11Monitors::Monitor& monitor);
// The display id for X window `window` on `connection` (0: none, use the main screen).
std::optional<QString> displayIdForWindow(xcb_connection_t* connection, xcb_window_t window);
}
