#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <xcb/xcb.h>

// Small helpers over the application's own X connection (xcb platform only).
namespace X11Connection {
// The application's connection, or nullptr when Qt does not run on X11.
xcb_connection_t* connection();
xcb_window_t rootWindow(xcb_connection_t* c);
xcb_atom_t atom(xcb_connection_t* c, const char* name);
QString atomName(xcb_connection_t* c, xcb_atom_t atom);
// The atoms stored in an ATOM property of a window, by name.
QList<QString> atomList(xcb_connection_t* c, xcb_window_t window, const char* property);
// The first 32-bit value of a property of any type (0 when missing).
quint32 cardinal(xcb_connection_t* c, xcb_window_t window, const char* property, xcb_atom_t type);
}
