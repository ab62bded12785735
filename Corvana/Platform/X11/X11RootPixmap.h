#pragma once
// The root window's background picture on the X server named by $DISPLAY, set the way desktop
// picture setters on X11 agree: a pixmap kept after our connection ends (RetainPermanent), named
// by the root properties "_XROOTPMAP_ID" and "ESETROOT_PMAP_ID", the earlier setter's pixmap freed.
#include <QImage>
#include <QRect>
#include <QSize>

#include <functional>

namespace X11RootPixmap {
// Asks `compose` for a picture of the root window's size (RGB32) and makes it the background.
// False without an X server, on a screen that is not 24-bit colour in 32-bit pixels, or when the
// server reports an error. `pixmap`, when given, gets the new background's pixmap id.
bool paint(const std::function<QImage(const QSize& rootSize)>& compose, quint32* pixmap = nullptr);
// The pixmap id the root window's "_XROOTPMAP_ID" names now; 0 when there is none or no X server.
quint32 published();
// The part `area` of the background picture that a desktop picture setter left on the root window
// (the pixmap named by "_XROOTPMAP_ID"), as RGB32; a null image when there is none, when `area` is
// not wholly inside it, or on a screen that is not 24-bit colour in 32-bit pixels. The windows on
// the screen are not part of it.
QImage read(const QRect& area);
// Gives the root window the server's own background again: no background picture, the properties
// naming it removed and the pixmap of the program that set it freed. False without an X server.
bool clear();
}
