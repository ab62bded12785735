/*
 * Asks the X server through RandR for its active monitors and reads, for each one, the EDID
 * property of its first output. find then picks one of those monitors, by name first and by exact
 * frame second. query sends each request on the caller's connection and waits for its reply in
 * turn, copying the fields into a Monitor before freeing the reply.
 */
#include "X11Monitors.h"

#include <xcb/randr.h>

#include <cstdlib>

namespace X11Monitors {

std::vector<Monitor> query(xcb_connection_t* connection, xcb_window_t root)
{
    std::vector<Monitor> monitors;
    if (!connection)
        return monitors;
    // Interned with only-if-exists set, so if no client has made "EDID" yet the atom is
    // XCB_ATOM_NONE and every monitor keeps an empty edid; 4 is the byte length of "EDID".
    xcb_intern_atom_reply_t* edidAtom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, 4, "EDID"), nullptr);
    const xcb_atom_t edid = edidAtom ? edidAtom->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(edidAtom);
    // The last argument asks for active monitors only; a null reply, as when RandR is missing or
    // the request fails, returns the empty list.
    xcb_randr_get_monitors_reply_t* reply =
        xcb_randr_get_monitors_reply(connection, xcb_randr_get_monitors(connection, root, 1), nullptr);
    if (!reply)
        return monitors;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply); it.rem; xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t* info = it.data;
        Monitor m;
        m.frame = QRectF(info->x, info->y, info->width, info->height);
        m.primary = info->primary;
        if (xcb_get_atom_name_reply_t* name =
                xcb_get_atom_name_reply(connection, xcb_get_atom_name(connection, info->name), nullptr)) {
            m.name = QString::fromUtf8(xcb_get_atom_name_name(name), xcb_get_atom_name_name_length(name));
            std::free(name);
        }
        const int outputs = xcb_randr_monitor_info_outputs_length(info);
        if (outputs > 0 && edid != XCB_ATOM_NONE) {
            const xcb_randr_output_t output = xcb_randr_monitor_info_outputs(info)[0];
            // Reads at most 256 32-bit units (1024 bytes) from offset 0, of any type, without
            // deleting the property or reading pending changes; only 8-bit data is kept, so any
            // other format leaves edid empty.
            xcb_randr_get_output_property_reply_t* prop = xcb_randr_get_output_property_reply(
                connection,
                xcb_randr_get_output_property(connection, output, edid, XCB_ATOM_ANY, 0, 256, 0, 0), nullptr);
            if (prop) {
                const int length = xcb_randr_get_output_property_data_length(prop);
                if (prop->format == 8 && length > 0)
                    m.edid = QByteArray(reinterpret_cast<const char*>(xcb_randr_get_output_property_data(prop)), length);
                std::free(prop);
            }
        }
        monitors.push_back(std::move(m));
    }
    std::free(reply);
    return monitors;
}

// The name wins: a monitor named `name` is returned even when another has exactly `frame`. The
// pointer points into `monitors` and is valid only while that vector is unchanged.
const Monitor* find(const std::vector<Monitor>& monitors, const QString& name, const QRectF& frame)
{
    for (const Monitor& m : monitors)
        if (m.name == name)
            return &m;
    for (const Monitor& m : monitors)
        if (m.frame == frame)
            return &m;
    return nullptr;
}
}
