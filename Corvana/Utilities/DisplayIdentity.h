#pragma once
// The display-id rule, shared by the application and the screen-saver module (which includes this
// header without linking the application). Header-only on purpose.
#include <QByteArray>
#include <QRectF>
#include <QString>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <cstdint>
#include <optional>
#include <vector>

#include <xcb/randr.h>
#include <xcb/xcb.h>

namespace DisplayIdentity {

// What the rule needs to know of one display.
struct ScreenDescription {
    std::optional<uint32_t> screenNumber; // from the monitor's EDID, when it has one
    QString localizedName;
    QRectF frame; // full frame in global coordinates
};

// A double in its shortest round-trip form, always with a decimal point: 0 → "0.0",
// 1920 → "1920.0", -0.5 → "-0.5".
inline QString formatCoordinate(double value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    if (text.find_first_of(".eEn") == std::string::npos)
        text += ".0";
    return QString::fromStdString(text);
}

// The screen number in decimal, else "fallback-<name>-<x>-<y>-<w>x<h>".
inline QString displayId(const ScreenDescription& screen)
{
    if (screen.screenNumber)
        return QString::number(*screen.screenNumber);
    return QStringLiteral("fallback-") + screen.localizedName + QLatin1Char('-') + formatCoordinate(screen.frame.x())
        + QLatin1Char('-') + formatCoordinate(screen.frame.y()) + QLatin1Char('-')
        + formatCoordinate(screen.frame.width()) + QLatin1Char('x') + formatCoordinate(screen.frame.height());
}

// The 32-bit display number of a monitor from its EDID block: FNV-1a over the vendor, product and
// serial bytes (offsets 8 to 15). Nothing for a block that is not an EDID.
inline std::optional<uint32_t> screenNumberFromEdid(const QByteArray& edid)
{
    static const unsigned char header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    if (edid.size() < 128 || std::memcmp(edid.constData(), header, 8) != 0)
        return std::nullopt;
    uint32_t hash = 2166136261u;
    for (int i = 8; i < 16; ++i) {
        hash ^= static_cast<unsigned char>(edid[i]);
        hash *= 16777619u;
    }
    return hash == 0 ? 1u : hash;
}

// One RandR monitor as the X server describes it.
struct X11Monitor {
    QString name;
    QRectF frame;
    bool primary = false;
    QByteArray edid; // of the monitor's first output, empty when it has none
};

// The monitors of the X server, in the server's order. Empty when RandR is missing.
inline std::vector<X11Monitor> queryX11Monitors(xcb_connection_t* connection, xcb_window_t root)
{
    std::vector<X11Monitor> monitors;
    if (!connection)
        return monitors;
    xcb_intern_atom_reply_t* edidAtom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, 4, "EDID"), nullptr);
    const xcb_atom_t edid = edidAtom ? edidAtom->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(edidAtom);
    xcb_randr_get_monitors_reply_t* reply =
        xcb_randr_get_monitors_reply(connection, xcb_randr_get_monitors(connection, root, 1), nullptr);
    if (!reply)
        return monitors;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply); it.rem; xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t* info = it.data;
        X11Monitor m;
        m.frame = QRectF(info->x, info->y, info->width, info->height);
        m.primary = info->primary;
        if (xcb_get_atom_name_reply_t* name =
                xcb_get_atom_name_reply(connection, xcb_get_atom_name(connection, info->name), nullptr)) {
            m.name = QString::fromUtf8(xcb_get_atom_name_name(name), xcb_get_atom_name_name_length(name));
            free(name);
        }
        const int outputs = xcb_randr_monitor_info_outputs_length(info);
        if (outputs > 0 && edid != XCB_ATOM_NONE) {
            const xcb_randr_output_t output = xcb_randr_monitor_info_outputs(info)[0];
            xcb_randr_get_output_property_reply_t* prop = xcb_randr_get_output_property_reply(
                connection,
                xcb_randr_get_output_property(connection, output, edid, XCB_ATOM_ANY, 0, 256, 0, 0), nullptr);
            if (prop) {
                const int length = xcb_randr_get_output_property_data_length(prop);
                if (prop->format == 8 && length > 0)
                    m.edid = QByteArray(reinterpret_cast<const char*>(xcb_randr_get_output_property_data(prop)), length);
                free(prop);
            }
        }
        monitors.push_back(std::move(m));
    }
    free(reply);
    return monitors;
}

// The monitor shown under `name` (Qt names each screen after its RandR monitor), else the one
// with exactly this frame.
inline const X11Monitor* findMonitor(const std::vector<X11Monitor>& monitors, const QString& name, const QRectF& frame)
{
    for (const X11Monitor& m : monitors)
        if (m.name == name)
            return &m;
    for (const X11Monitor& m : monitors)
        if (m.frame == frame)
            return &m;
    return nullptr;
}
}
