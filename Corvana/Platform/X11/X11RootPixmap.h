#pragma once
// The root window's background picture on the X server named by $DISPLAY, set the way desktop
// picture setters on X11 agree: a pixmap kept after our connection ends (RetainPermanent), named
// by the root properties "_XROOTPMAP_ID" and "ESETROOT_PMAP_ID", the earlier setter's pixmap freed.
#include <QImage>
#include <QSize>

#include <functional>

namespace X11RootPixmap {
// Asks `compose` for a picture of the root window's size (RGB32) and makes it the background.
// False without an X server, on a screen that is not 24-bit colour in 32-bit pixels, or when the
// server reports an error.
bool paint(const std::function<QImage(const QSize& rootSize)>& compose);
}
