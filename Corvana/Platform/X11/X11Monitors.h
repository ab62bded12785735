#pragma once
// The X server's monitors through RandR, each with the EDID block of its first output: what the
// display-id rule (Utilities/DisplayIdentity.h) reads on X11, for the application and the
// screen-saver module alike. Needs Qt Core and xcb only.
#include <QByteArray>
#include <QRectF>
#include <QString>
#include <vector>

#include <xcb/xcb.h>

namespace X11Monitors {

// One RandR monitor as the X server describes it.
struct Monitor {
    QString name;
    QRectF frame;
    bool primary = false;
    QByteArray edid; // of the monitor's first output, empty when it has none
};

// The monitors of the X server, in the server's order. Empty when RandR is missing.
std::vector<Monitor> query(xcb_connection_t* connection, xcb_window_t root);

// The monitor shown under `name` (Qt names each screen after its RandR monitor), else the one
// with exactly this frame.
const Monitor* find(const std::vector<Monitor>& monitors, const QString& name, const QRectF& frame);
}
