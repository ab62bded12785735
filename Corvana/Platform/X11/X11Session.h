#pragma once
#include <cstdlib>
#include <memory>
#include <vector>

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

// An xcb reply, freed when it goes out of scope.
template <typename Reply>
struct XcbReply {
    Reply* reply;
    ~XcbReply() { std::free(reply); }
    Reply* operator->() const { return reply; }
    explicit operator bool() const { return reply != nullptr; }
};

// A connection of our own to the X server named by $DISPLAY, with the EWMH atoms interned. Kept
// apart from the toolkit's connection so that it also works in programs without a GUI and can
// listen to the root window's properties.
class X11Session {
public:
    // Nothing when there is no X server to talk to.
    static std::unique_ptr<X11Session> open();
    ~X11Session();
    X11Session(const X11Session&) = delete;
    X11Session& operator=(const X11Session&) = delete;

    xcb_connection_t* connection() const { return m_connection; }
    xcb_ewmh_connection_t* ewmh() { return &m_ewmh; }
    xcb_window_t root() const { return m_root; }
    int screenNumber() const { return m_screenNumber; }

    // Listening to property changes: the descriptor to wait on, and the changes received so far
    // (window and property), oldest first.
    struct PropertyChange {
        xcb_window_t window;
        xcb_atom_t atom;
    };
    int fileDescriptor() const;
    bool hasError() const;
    // Asks for the property changes of `window` (the root window or any other).
    void watchProperties(xcb_window_t window);
    std::vector<PropertyChange> takePropertyChanges();
    void flush();

    // The atom of `name`, XCB_ATOM_NONE when it cannot be had. With `onlyIfExists`, an atom no client
    // has interned yet is not made (XCB_ATOM_NONE then).
    xcb_atom_t internAtom(const char* name, bool onlyIfExists = false);

    // The window the window manager names active (_NET_ACTIVE_WINDOW), XCB_NONE when none.
    xcb_window_t activeWindow();

private:
    X11Session() = default;
    xcb_connection_t* m_connection = nullptr;
    xcb_ewmh_connection_t m_ewmh{};
    bool m_ewmhReady = false;
    xcb_window_t m_root = XCB_NONE;
    int m_screenNumber = 0;
};
