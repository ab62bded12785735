// corvana-screensaver: the screen-saver module. Started by the screen-saver daemon with "--root"
// and XSCREENSAVER_WINDOW (or "--window-id" for a preview); it draws into that window until the
// daemon sends SIGTERM, or the window goes away.
#include "CorvanaScreensaverView.h"
#include "ScreensaverCommandLine.h"
#include "ScreensaverDisplay.h"
#include "ScreensaverLog.h"
#include "Platform/Web/WebEngineSandbox.h"
#include "Platform/X11/X11Connection.h"

#include <QApplication>
#include <QTimer>
#include <QWindow>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {
// SIGTERM (and SIGINT) end the module at once, from the handler itself: the screen-saver daemon
// expects it gone, a busy event loop must not delay that, and nothing needs saving (the player
// keeps no state and the web engine's profile is off the record). Its helper processes end when
// this process does.
void onTerminate(int)
{
    static const char line[] = "Screensaver: stopping\n";
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line, sizeof line - 1);
    ::_exit(0);
}

void installTerminationHandler()
{
    struct sigaction action = {};
    action.sa_handler = &onTerminate;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

// Qt does not report a foreign window's size: ask the X server. Empty when the window is gone.
QSize windowSize(xcb_connection_t* connection, xcb_window_t window)
{
    const std::optional<QRect> frame = X11Connection::windowFrame(connection, window);
    return frame ? frame->size() : QSize();
}
}

int main(int argc, char** argv)
{
    // Its overlays are web pages: as root, without the user's choice to run them outside the web
    // engine's sandbox, the engine would end the module at the first one. It refuses before it
    // draws anything instead.
    if (const std::optional<QString> refusal = WebEngineSandbox::refusalAtStart(QStringLiteral("Corvana's screen saver"))) {
        std::fputs(qPrintable(*refusal), stderr);
        return 1;
    }
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("corvana-screensaver"));
    app.setQuitOnLastWindowClosed(false);
    installTerminationHandler();

    const ScreensaverCommandLine::Options options =
        ScreensaverCommandLine::parse(app.arguments(), qgetenv("XSCREENSAVER_WINDOW"));
    for (const QString& problem : options.problems)
        ScreensaverLog::line(problem);

    xcb_connection_t* connection = X11Connection::connection();
    if (!connection && options.target != ScreensaverCommandLine::Target::OwnWindow) {
        ScreensaverLog::line(QStringLiteral("no X11 display: cannot draw into a window"));
        return 1;
    }
    xcb_window_t host = 0;
    if (options.target == ScreensaverCommandLine::Target::HostWindow)
        host = options.window;
    else if (options.target == ScreensaverCommandLine::Target::RootWindow)
        host = X11Connection::rootWindow(connection);

    QSize size(1280, 720);
    if (host) {
        size = windowSize(connection, host);
        if (size.isEmpty()) {
            ScreensaverLog::line(QStringLiteral("window 0x%1 does not exist").arg(host, 0, 16));
            return 1;
        }
    }

    CorvanaScreensaverView* view = nullptr;
    auto locator = [connection, host, &view]() -> std::optional<QString> {
        const xcb_window_t window = host ? host : (view && view->window()->handle() ? xcb_window_t(view->window()->winId()) : 0);
        return ScreensaverDisplay::displayIdForWindow(connection, window);
    };
    view = new CorvanaScreensaverView(QRect(QPoint(0, 0), size), false, locator);
    QWindow* window = view->window();
    window->setTitle(QStringLiteral("Corvana Screensaver"));
    if (host) {
        // Draw inside the daemon's window; it stays the daemon's: never destroyed or reconfigured.
        window->setFlag(Qt::FramelessWindowHint);
        window->setParent(QWindow::fromWinId(host));
        window->setGeometry(QRect(QPoint(0, 0), size));
        // Follow the host's size; end when it is gone.
        auto* follow = new QTimer(&app);
        QObject::connect(follow, &QTimer::timeout, window, [window, connection, host] {
            const QSize now = windowSize(connection, host);
            if (now.isEmpty()) {
                ScreensaverLog::line(QStringLiteral("host window gone, quitting"));
                QCoreApplication::exit(0);
            } else if (now != window->size()) {
                window->resize(now);
            }
        });
        follow->start(500);
    }
    window->show();
    QTimer::singleShot(0, view, &CorvanaScreensaverView::startAnimation);

    const int status = app.exec();
    // The host window went away: end the same way as on SIGTERM.
    ScreensaverLog::line(QStringLiteral("stopping"));
    view->stopAnimation();
    std::fflush(nullptr);
    ::_exit(status);
}
