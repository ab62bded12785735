#include "X11RootPixmap.h"

#include <QByteArray>

#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace {
xcb_atom_t internAtom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return a;
}

xcb_pixmap_t pixmapProperty(xcb_connection_t* c, xcb_window_t root, xcb_atom_t property)
{
    xcb_get_property_reply_t* r =
        xcb_get_property_reply(c, xcb_get_property(c, 0, root, property, XCB_ATOM_PIXMAP, 0, 1), nullptr);
    xcb_pixmap_t p = XCB_PIXMAP_NONE;
    if (r && r->type == XCB_ATOM_PIXMAP && xcb_get_property_value_length(r) == 4)
        p = *static_cast<const xcb_pixmap_t*>(xcb_get_property_value(r));
    std::free(r);
    return p;
}

// A connection of its own to the X server named by $DISPLAY (a painted pixmap must outlive it),
// with the server's first screen; `c` is null without a server.
struct Connection {
    xcb_connection_t* c = nullptr;
    const xcb_setup_t* setup = nullptr;
    xcb_screen_t* screen = nullptr;
    int bitsPerPixel = 0; // of the root window's depth

    Connection()
    {
        const QByteArray display = qgetenv("DISPLAY");
        if (display.isEmpty())
            return;
        c = xcb_connect(display.constData(), nullptr);
        if (!c || xcb_connection_has_error(c) || !(setup = xcb_get_setup(c))
            || !(screen = xcb_setup_roots_iterator(setup).data)) {
            if (c)
                xcb_disconnect(c);
            c = nullptr;
            return;
        }
        for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
            if (it.data->depth == screen->root_depth)
                bitsPerPixel = it.data->bits_per_pixel;
    }
    ~Connection()
    {
        if (c)
            xcb_disconnect(c);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // 24-bit colour in 32-bit pixels: the only layout painted and read here.
    bool trueColor32() const { return c && screen->root_depth >= 24 && bitsPerPixel == 32; }
    // Waits until the server has carried out every request; false when the connection failed.
    bool finish() const
    {
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        return !xcb_connection_has_error(c);
    }
};
}

namespace X11RootPixmap {
QImage read(const QRect& area)
{
    const Connection x;
    if (!x.trueColor32() || !area.isValid())
        return {};
    xcb_connection_t* c = x.c;
    const xcb_pixmap_t pixmap = pixmapProperty(c, x.screen->root, internAtom(c, "_XROOTPMAP_ID"));
    xcb_get_geometry_reply_t* geometry =
        pixmap != XCB_PIXMAP_NONE ? xcb_get_geometry_reply(c, xcb_get_geometry(c, pixmap), nullptr) : nullptr;
    QImage image;
    if (geometry && geometry->depth == x.screen->root_depth
        && QRect(0, 0, geometry->width, geometry->height).contains(area)) {
        image = QImage(area.size(), QImage::Format_RGB32);
        // In bands, each reply well below what a server sends at once.
        const int rowsPerRequest = qMax(1, (256 * 1024) / (area.width() * 4));
        for (int y = 0; y < area.height() && !image.isNull(); y += rowsPerRequest) {
            const int rows = qMin(rowsPerRequest, area.height() - y);
            xcb_get_image_reply_t* band = xcb_get_image_reply(
                c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, area.x(), area.y() + y, area.width(), rows, ~0u),
                nullptr);
            const int length = band ? xcb_get_image_data_length(band) : 0;
            if (length < area.width() * 4 * rows) {
                image = QImage();
            } else {
                const uint8_t* data = xcb_get_image_data(band);
                for (int row = 0; row < rows; ++row)
                    std::memcpy(image.scanLine(y + row), data + qsizetype(row) * area.width() * 4, area.width() * 4);
            }
            std::free(band);
        }
        if (!image.isNull())
            for (int y = 0; y < image.height(); ++y) { // the unused byte of each pixel: opaque
                QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
                for (int x = 0; x < image.width(); ++x)
                    line[x] |= 0xff000000u;
            }
    }
    std::free(geometry);
    return image;
}

bool clear()
{
    const Connection x;
    if (!x.c)
        return false;
    xcb_connection_t* c = x.c;
    const xcb_window_t root = x.screen->root;
    const xcb_atom_t rootPmap = internAtom(c, "_XROOTPMAP_ID");
    const xcb_atom_t esetroot = internAtom(c, "ESETROOT_PMAP_ID");
    const xcb_pixmap_t old = pixmapProperty(c, root, esetroot);
    if (old != XCB_PIXMAP_NONE && old == pixmapProperty(c, root, rootPmap))
        xcb_kill_client(c, old);
    xcb_delete_property(c, root, rootPmap);
    xcb_delete_property(c, root, esetroot);
    // None on the root window brings back the server's default background.
    const uint32_t none = XCB_BACK_PIXMAP_NONE;
    xcb_change_window_attributes(c, root, XCB_CW_BACK_PIXMAP, &none);
    xcb_clear_area(c, 0, root, 0, 0, 0, 0);
    return x.finish();
}

quint32 published()
{
    const Connection x;
    return x.c ? pixmapProperty(x.c, x.screen->root, internAtom(x.c, "_XROOTPMAP_ID")) : 0;
}

bool paint(const std::function<QImage(const QSize& rootSize)>& compose, quint32* painted)
{
    const Connection x;
    if (!x.trueColor32())
        return false;
    xcb_connection_t* c = x.c;
    xcb_screen_t* screen = x.screen;
    QImage canvas = compose(QSize(screen->width_in_pixels, screen->height_in_pixels));
    if (canvas.size() != QSize(screen->width_in_pixels, screen->height_in_pixels))
        return false;
    if (canvas.format() != QImage::Format_RGB32)
        canvas = canvas.convertToFormat(QImage::Format_RGB32);

    const xcb_window_t root = screen->root;
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, screen->root_depth, pixmap, root, canvas.width(), canvas.height());
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, pixmap, 0, nullptr);
    const int stride = canvas.bytesPerLine();
    const int maxBytes = 256 * 1024; // well below every server's request limit
    const int rowsPerRequest = qMax(1, maxBytes / stride);
    for (int y = 0; y < canvas.height(); y += rowsPerRequest) {
        const int rows = qMin(rowsPerRequest, canvas.height() - y);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, canvas.width(), rows, 0, y, 0, screen->root_depth,
                      stride * rows, canvas.constScanLine(y));
    }
    xcb_free_gc(c, gc);

    const xcb_atom_t rootPmap = internAtom(c, "_XROOTPMAP_ID");
    const xcb_atom_t esetroot = internAtom(c, "ESETROOT_PMAP_ID");
    const xcb_pixmap_t old = pixmapProperty(c, root, esetroot);
    const uint32_t clientBits = ~x.setup->resource_id_mask;
    if (old != XCB_PIXMAP_NONE && old == pixmapProperty(c, root, rootPmap)
        && (old & clientBits) != (pixmap & clientBits))
        xcb_kill_client(c, old); // frees the earlier setter's retained pixmap
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, rootPmap, XCB_ATOM_PIXMAP, 32, 1, &pixmap);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, esetroot, XCB_ATOM_PIXMAP, 32, 1, &pixmap);
    const uint32_t back = pixmap;
    xcb_change_window_attributes(c, root, XCB_CW_BACK_PIXMAP, &back);
    xcb_clear_area(c, 0, root, 0, 0, 0, 0);
    xcb_set_close_down_mode(c, XCB_CLOSE_DOWN_RETAIN_PERMANENT);
    // Wait until the server has carried out every request: the next paint comes on a connection
    // of its own, and the server would otherwise be free to take its requests before the rest of
    // these (an older picture would then land over a newer one).
    if (!x.finish())
        return false;
    if (painted)
        *painted = pixmap;
    return true;
}
}
