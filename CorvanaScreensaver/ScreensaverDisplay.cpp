#include "ScreensaverDisplay.h"

#include <cstdlib>

namespace ScreensaverDisplay {

const DisplayIdentity::X11Monitor* monitorFor(const std::vector<DisplayIdentity::X11Monitor>& monitors,
                                              const std::optional<QPoint>& centre)
{
    if (centre)
        for (const auto& m : monitors)
            if (m.frame.contains(QPointF(*centre)))
                return &m;
    for (const auto& m : monitors)
        if (m.primary)
            return &m;
    return monitors.empty() ? nullptr : &monitors.front();
}

std::optional<QString> displayIdOf(const DisplayIdentity::X11Monitor& monitor)
{
    DisplayIdentity::ScreenDescription description;
    description.screenNumber = DisplayIdentity::screenNumberFromEdid(monitor.edid);
    description.localizedName = monitor.name;
    description.frame = monitor.frame;
    return DisplayIdentity::displayId(description);
}

std::optional<QString> displayIdForWindow(xcb_connection_t* connection, xcb_window_t window)
{
    if (!connection)
        return std::nullopt;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen)
        return std::nullopt;
    std::optional<QPoint> centre;
    if (window) {
        xcb_get_geometry_reply_t* geometry =
            xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
        if (geometry) {
            xcb_translate_coordinates_reply_t* origin = xcb_translate_coordinates_reply(
                connection, xcb_translate_coordinates(connection, window, screen->root, 0, 0), nullptr);
            if (origin) {
                centre = QPoint(origin->dst_x + geometry->width / 2, origin->dst_y + geometry->height / 2);
                free(origin);
            }
            free(geometry);
        }
    }
    const auto monitors = DisplayIdentity::queryX11Monitors(connection, screen->root);
    const DisplayIdentity::X11Monitor* monitor = monitorFor(monitors, centre);
    if (!monitor)
        return std::nullopt;
    return displayIdOf(*monitor);
}
}
