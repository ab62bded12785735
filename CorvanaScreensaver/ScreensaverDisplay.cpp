/*
 * Finds the RandR monitor an X window sits on and turns it into the application's display id. The
 * window's frame centre picks the monitor, with the primary and then the first as fallbacks; the
 * monitor's EDID-derived screen number, name and frame feed DisplayIdentity::displayId.
 */
#include "ScreensaverDisplay.h"

#include "Platform/X11/X11Connection.h"

namespace ScreensaverDisplay {

const X11Monitors::Monitor* monitorFor(const std::vector<X11Monitors::Monitor>& monitors,
                                       const std::optional<QPoint>& centre)
{
    // Without a centre (window unknown or gone), or with a centre outside every frame, the
    // primary-then-first fallback decides.
    if (centre)
        for (const auto& m : monitors)
            if (m.frame.contains(QPointF(*centre)))
                return &m;
    for (const auto& m : monitors)
        if (m.primary)
            return &m;
    return monitors.empty() ? nullptr : &monitors.front();
}

std::optional<QString> displayIdOf(const X11Monitors::Monitor& monitor)
{
    DisplayIdentity::ScreenDescription description;
    description.screenNumber = DisplayIdentity::screenNumberFromEdid(monitor.edid);
    description.localizedName = monitor.name;
    description.frame = monitor.frame;
    return DisplayIdentity::displayId(description);
}

std::optional<QString> displayIdForWindow(xcb_connection_t* connection, xcb_window_t window)
{
    const xcb_window_t root = X11Connection::rootWindow(connection);
    // Without a root window no monitors can be queried, so the answer is none.
    if (root == XCB_WINDOW_NONE)
        return std::nullopt;
    std::optional<QPoint> centre;
    if (const std::optional<QRect> frame = X11Connection::windowFrame(connection, window))
        centre = QPoint(frame->x() + frame->width() / 2, frame->y() + frame->height() / 2);
    const auto monitors = X11Monitors::query(connection, root);
    const X11Monitors::Monitor* monitor = monitorFor(monitors, centre);
    if (!monitor)
        return std::nullopt;
    return displayIdOf(*monitor);
}
}
