#pragma once
// The X11 module (Platform/X11) is the one place that talks to the X server: this connection
// helper, X11Session (a connection of our own), WindowList, RunningApplications, X11Monitors
// (RandR and EDID) and X11RootPixmap (the root window's picture).
#include <QByteArray>
#include <QList>
#include <QRect>
#include <QString>
#include <optional>
#include <xcb/xcb.h>

// Small helpers over the application's own X connection (xcb platform only) and the EWMH
// properties it writes.
namespace X11Connection {
// The application's connection, or nullptr when Qt does not run on X11.
xcb_connection_t* connection();
// The root window of the connection's first screen (XCB_WINDOW_NONE without a connection).
xcb_window_t rootWindow(xcb_connection_t* c);
xcb_atom_t atom(xcb_connection_t* c, const char* name);
QString atomName(xcb_connection_t* c, xcb_atom_t atom);
// The atoms stored in an ATOM property of a window, by name.
QList<QString> atomList(xcb_connection_t* c, xcb_window_t window, const char* property);
// The first 32-bit value of a property of any type (0 when missing).
quint32 cardinal(xcb_connection_t* c, xcb_window_t window, const char* property, xcb_atom_t type);
// A window's frame in root coordinates; nothing when the server does not know the window.
std::optional<QRect> windowFrame(xcb_connection_t* c, xcb_window_t window);

// Makes `window` a desktop window for the window manager (EWMH): type desktop, below the others,
// on every workspace, out of task bars and pagers; WM_CLASS is `wmClass` for both of its parts.
void markAsDesktopWindow(xcb_connection_t* c, xcb_window_t window, const QByteArray& wmClass);
// Makes `window` a label over everything (EWMH): above the others, on every workspace, out of
// task bars and pagers, and never given the input focus (WM_HINTS input false). A window that is
// already mapped (`mapped`) also asks the window manager for each state.
void markAsOverlayWindow(xcb_connection_t* c, xcb_window_t window, bool mapped);
}
