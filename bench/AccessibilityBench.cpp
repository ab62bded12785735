// The application as a screen reader or an automation tool reaches it, through the accessibility
// bus (AT-SPI), and as a user clicks it, while its wallpaper plays: the real corvana program on two
// 1920x1080 monitors with its main window open, once with an edited wallpaper whose overlay
// animates for ever (a clock and a block whose opacity pulses, a CSS animation, over the video and
// the rain) and once with the same clip as a plain video, one round after the other. In each it
// times, as the bus answers them:
//   - a walk of the main window's accessible tree on Home (for every node its children, name, role
//     and state, one call after the other as a screen reader asks them);
//   - the same walk on Discover, which finds the cards' Import buttons (a loopback marketplace);
//   - a card's Import pressed through the interface (its action) until the request for the item
//     reaches the marketplace server.
// Aim: with the overlay, a walk takes at most 2x as long as with the plain video, and a press
// reaches the network within a second. Pin the whole session alike (X server and program inherit it):
//   CORVANA_SCREEN=3840x1080x24 taskset -c 4,5 scripts/headless.sh build/bench/bench_AccessibilityBench [rounds=3] [--home]
//       [--clicks[=N] [--clicks-only]] [--bin=FOLDER]
// --home: the walks on Home only.
// --clicks[=N] (N=30 when left out): before the walks, N clicks with the mouse on the main window's
// top bar, to Home and to Settings in turn (pages that need no network), each timed from the click
// until the window first shows the new page: the pointer is moved onto the tab (xdotool mousemove),
// rests there 0.8 s (and the bench has asked nothing on the accessibility bus for 1.5 s: the program
// slows its overlay while someone works it through the bus, which must not happen during the
// clicks), then xdotool clicks. The answer is the first X damage report on the main window (level
// RAW_RECTANGLES) that draws the whole area below the top bar anew: the press and hover looks of a
// tab lie in the bar, and Home's playing video draws only its own part of the page. Times are the X
// server's (its clock read just before xdotool starts, so xdotool's start is counted, and each
// report's time), so that the bench's own delays in reading them do not count. Where the two tabs
// are is asked through the bus once on each page, long before the timed clicks (one untimed click
// opens Settings first); each click must change most of the page's still pixels (a screenshot of
// the window's area below the bar, read before and after). Printed per round and over all rounds:
// min/median/max ms with the overlay playing and with the plain video, all clicks and by the page
// they went to, with the machine's load.
// --clicks-only: the clicks without the walks and the press.
// --bin=FOLDER runs the corvana of another build (its bin folder, e.g. a clone of an older commit
// built with --bench) instead of this build's, to time the same steps on it.
// CORVANA_BENCH_CLICK_SHOTS=/tmp/click saves screenshots of the whole screen after the first timed
// click to each page (/tmp/click-home.png, /tmp/click-settings.png; the last launch's are kept), to
// see that the clicks switch the page. CORVANA_BENCH_CLICK_TRACE=1 prints every damage report on
// the main window from each click until its answer (ms after the click: x,y widthxheight).
// CORVANA_BENCH_PERF=/tmp/walk profiles the program's main thread (perf record) while the walks run
// with the overlay: /tmp/walk-overlay.data, /tmp/walk-video.data.
#include "EngineBenchSupport.h"
#include "BenchSupport.h"
#include "support/HttpTestServer.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <csignal>
#include <poll.h>
#include <vector>
#include <xcb/damage.h>

namespace {
using namespace EngineBenchSupport;

constexpr int callTimeoutMs = 300000;
constexpr uint rolePushButton = 43; // ATSPI_ROLE_PUSH_BUTTON

struct Node {
    QString service;
    QString path;
};

// The events an application sends on the accessibility bus, by kind ("PropertyChange", "StateChanged", ...).
class EventCounter : public QObject {
    Q_OBJECT
public:
    QHash<QString, int> kinds;
    int total = 0;
    void reset()
    {
        kinds.clear();
        total = 0;
    }
    QString summary() const
    {
        QStringList parts;
        for (auto it = kinds.cbegin(); it != kinds.cend(); ++it)
            parts.append(QStringLiteral("%1 %2").arg(it.key()).arg(it.value()));
        parts.sort();
        return QStringLiteral("%1 (%2)").arg(total).arg(parts.join(QStringLiteral(", ")));
    }
public Q_SLOTS:
    void event(const QDBusMessage& message)
    {
        ++total;
        ++kinds[message.interface().section(QLatin1Char('.'), -1) + QLatin1Char(':') + message.member()];
    }
};

// The accessibility bus, as an assistive tool talks to it: one blocking call after the other.
class AtSpi {
public:
    // Starts the session's accessibility bus and says that a screen reader runs, as one does.
    bool open()
    {
        QDBusConnection session = QDBusConnection::sessionBus();
        for (const char* property : {"IsEnabled", "ScreenReaderEnabled"}) {
            QDBusMessage set = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                              QStringLiteral("org.freedesktop.DBus.Properties"),
                                                              QStringLiteral("Set"));
            set << QStringLiteral("org.a11y.Status") << QLatin1String(property) << QVariant::fromValue(QDBusVariant(true));
            session.call(set, QDBus::Block, 30000);
        }
        const QDBusMessage reply = session.call(QDBusMessage::createMethodCall(
            QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus"),
            QStringLiteral("GetAddress")), QDBus::Block, 30000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            std::fprintf(stderr, "no accessibility bus: %s\n", qPrintable(reply.errorMessage()));
            return false;
        }
        m_bus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(reply.arguments().first().toString(), QStringLiteral("a11y")));
        if (!m_bus->isConnected())
            return false;
        // A screen reader listens to what changes in the applications: they send these events
        // only while someone listens.
        for (const char* kind : {"object:", "window:", "focus:"}) {
            QDBusMessage listen = QDBusMessage::createMethodCall(
                QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/registry"),
                QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("RegisterEvent"));
            listen << QLatin1String(kind);
            m_bus->call(listen, QDBus::Block, 30000);
        }
        return true;
    }

    QDBusMessage call(const Node& node, const QString& interface, const QString& method, const QVariantList& args = {})
    {
        QDBusMessage m = QDBusMessage::createMethodCall(node.service, node.path, interface, method);
        m.setArguments(args);
        const QDBusMessage reply = m_bus->call(m, QDBus::Block, callTimeoutMs);
        m_lastCall.start();
        return reply;
    }

    // How long ago the last request was answered (a long time when none was made).
    qint64 msSinceLastCall() const { return m_lastCall.isValid() ? m_lastCall.elapsed() : std::numeric_limits<qint64>::max() / 2; }

    QList<Node> children(const Node& node)
    {
        const QDBusMessage reply = call(node, accessible(), QStringLiteral("GetChildren"));
        QList<Node> nodes;
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return nodes;
        const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            Node child;
            QDBusObjectPath path;
            list.beginStructure();
            list >> child.service >> path;
            list.endStructure();
            child.path = path.path();
            nodes.append(child);
        }
        list.endArray();
        return nodes;
    }

    QString name(const Node& node)
    {
        const QDBusMessage reply = call(node, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                        {accessible(), QStringLiteral("Name")});
        return reply.arguments().isEmpty() ? QString() : reply.arguments().first().value<QDBusVariant>().variant().toString();
    }

    uint role(const Node& node)
    {
        const QDBusMessage reply = call(node, accessible(), QStringLiteral("GetRole"));
        return reply.arguments().isEmpty() ? 0 : reply.arguments().first().toUInt();
    }

    void state(const Node& node) { call(node, accessible(), QStringLiteral("GetState")); }

    bool press(const Node& node)
    {
        const QDBusMessage reply = call(node, QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("DoAction"), {0});
        return reply.type() == QDBusMessage::ReplyMessage;
    }

    // Where the node is on the screen.
    std::optional<QRect> extents(const Node& node)
    {
        const QDBusMessage reply = call(node, QStringLiteral("org.a11y.atspi.Component"), QStringLiteral("GetExtents"),
                                        {QVariant::fromValue(uint(0))}); // ATSPI_COORD_TYPE_SCREEN
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return std::nullopt;
        const QDBusArgument box = reply.arguments().first().value<QDBusArgument>();
        int x = 0, y = 0, w = 0, h = 0;
        box.beginStructure();
        box >> x >> y >> w >> h;
        box.endStructure();
        return QRect(x, y, w, h);
    }

    // Counts the events (signals) `service` sends on the bus from now on.
    void countEvents(const QString& service, EventCounter* counter)
    {
        m_bus->connect(service, QString(), QString(), QString(), counter, SLOT(event(QDBusMessage)));
    }

    // The application named `name` among those the registry knows.
    std::optional<Node> application(const QString& appName)
    {
        for (const Node& app : children({QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/accessible/root")}))
            if (name(app).compare(appName, Qt::CaseInsensitive) == 0)
                return app;
        return std::nullopt;
    }

private:
    static QString accessible() { return QStringLiteral("org.a11y.atspi.Accessible"); }
    std::unique_ptr<QDBusConnection> m_bus;
    QElapsedTimer m_lastCall;
};

struct Walk {
    double ms = 0;
    int nodes = 0;
    int named = 0;
    QList<Node> buttons; // push buttons with the name asked for
};

// Every node under `root`, depth first: its name, role, state and children, as a screen reader
// reads a window.
Walk walk(AtSpi& bus, const Node& root, const QString& buttonName)
{
    QElapsedTimer t;
    t.start();
    Walk w;
    QList<Node> pending{root};
    while (!pending.isEmpty()) {
        const Node node = pending.takeLast();
        ++w.nodes;
        const QString name = bus.name(node);
        const uint role = bus.role(node);
        bus.state(node);
        if (!name.isEmpty())
            ++w.named;
        if (role == rolePushButton && name == buttonName)
            w.buttons.append(node);
        const QList<Node> children = bus.children(node);
        for (qsizetype i = children.size() - 1; i >= 0; --i)
            pending.append(children[i]);
    }
    w.ms = t.nsecsElapsed() / 1e6;
    return w;
}

// The main window among the application's windows.
std::optional<Node> mainWindow(AtSpi& bus, const Node& app)
{
    for (const Node& window : bus.children(app))
        if (bus.name(window) == QLatin1String("Corvana"))
            return window;
    return std::nullopt;
}

// perf recording the program's main thread while it runs (CORVANA_BENCH_PERF).
class MainThreadProfile {
public:
    MainThreadProfile(qint64 pid, const QString& output)
    {
        if (output.isEmpty())
            return;
        m_perf.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_perf.start(QStringLiteral("perf"), {QStringLiteral("record"), QStringLiteral("-q"), QStringLiteral("-g"),
                                              QStringLiteral("-F"), QStringLiteral("499"), QStringLiteral("-t"),
                                              QString::number(pid), QStringLiteral("-o"), output});
        m_perf.waitForStarted(10000);
        spin(1000);
    }
    ~MainThreadProfile()
    {
        if (m_perf.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(m_perf.processId()), SIGINT);
        m_perf.waitForFinished(60000);
    }

private:
    QProcess m_perf;
};

// The main thread's time on a core and waiting for one so far (ns), from the scheduler's figures.
std::pair<double, double> mainThreadSchedule(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/task/%1/schedstat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return {0, 0};
    const QList<QByteArray> fields = f.readAll().trimmed().split(' ');
    return {fields.value(0).toDouble(), fields.value(1).toDouble()};
}

// X damage of one window, every rectangle as the X server reports it (RAW_RECTANGLES, in the
// window's own coordinates), with the server's time of each report; and the server's clock, read
// through a property change on a window of the bench's own. Times in the server's milliseconds,
// so that how late the bench itself reads the reports does not count.
class WindowDamage {
public:
    struct Report {
        quint32 time = 0;
        QRect area;
    };

    explicit WindowDamage(xcb_window_t window) : m_window(window)
    {
        const std::optional<uint8_t> firstEvent = connectForDamage(m_connection);
        if (!firstEvent)
            return;
        m_firstEvent = *firstEvent;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_clock = xcb_generate_id(m_connection);
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_clock, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
        m_damage = xcb_generate_id(m_connection);
        xcb_void_cookie_t made = xcb_damage_create_checked(m_connection, m_damage, window, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
        if (xcb_generic_error_t* error = xcb_request_check(m_connection, made)) {
            free(error);
            return;
        }
        m_ok = true;
    }
    ~WindowDamage()
    {
        if (m_ok)
            xcb_damage_destroy(m_connection, m_damage);
        xcb_disconnect(m_connection);
    }
    bool ok() const { return m_ok; }

    // The server's time now.
    quint32 serverTime()
    {
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_clock, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 1, "t");
        xcb_flush(m_connection);
        for (;;) {
            xcb_generic_event_t* event = xcb_wait_for_event(m_connection);
            if (!event)
                return 0;
            const bool clock = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY;
            const quint32 time = clock ? reinterpret_cast<xcb_property_notify_event_t*>(event)->time : 0;
            if (!clock)
                keep(event);
            free(event);
            if (clock)
                return time;
        }
    }

    // What the server has reported so far and not yet taken (a round trip first, so that every
    // drawing it did before is in).
    std::vector<Report> take()
    {
        free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            keep(event);
            free(event);
        }
        return std::exchange(m_reports, {});
    }

    // Waits up to `ms` for the next reports.
    std::vector<Report> next(int ms)
    {
        if (m_reports.empty()) {
            pollfd fd{xcb_get_file_descriptor(m_connection), POLLIN, 0};
            ::poll(&fd, 1, ms);
        }
        return take();
    }

    // The window's pixels in `area` (its own coordinates), as the screen shows them.
    QImage grab(const QRect& area)
    {
        xcb_get_image_reply_t* reply = xcb_get_image_reply(
            m_connection, xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_window, int16_t(area.x()), int16_t(area.y()),
                                        uint16_t(area.width()), uint16_t(area.height()), ~0u), nullptr);
        if (!reply)
            return QImage();
        QImage image;
        if (reply->depth == 24 && xcb_get_image_data_length(reply) == area.width() * area.height() * 4)
            image = QImage(xcb_get_image_data(reply), area.width(), area.height(), QImage::Format_RGB32).copy();
        free(reply);
        return image;
    }

    QSize size()
    {
        xcb_get_geometry_reply_t* reply = xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, m_window), nullptr);
        const QSize size = reply ? QSize(reply->width, reply->height) : QSize();
        free(reply);
        return size;
    }

    // Where the window's top left corner is on the screen.
    QPoint origin()
    {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        xcb_translate_coordinates_reply_t* reply = xcb_translate_coordinates_reply(
            m_connection, xcb_translate_coordinates(m_connection, m_window, root, 0, 0), nullptr);
        const QPoint at = reply ? QPoint(reply->dst_x, reply->dst_y) : QPoint();
        free(reply);
        return at;
    }

private:
    void keep(xcb_generic_event_t* event)
    {
        if ((event->response_type & 0x7f) != m_firstEvent + XCB_DAMAGE_NOTIFY)
            return;
        const auto* damage = reinterpret_cast<xcb_damage_notify_event_t*>(event);
        m_reports.push_back({damage->timestamp, QRect(damage->area.x, damage->area.y, damage->area.width, damage->area.height)});
    }

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_window = 0;
    xcb_window_t m_clock = 0;
    xcb_damage_damage_t m_damage = 0;
    uint8_t m_firstEvent = 0;
    bool m_ok = false;
    std::vector<Report> m_reports;
};

// Clicks on the main window's top bar, each timed from the click until the window first shows the
// new page.
constexpr int pointerRestMs = 800;    // the pointer rests on the tab this long before the click
constexpr int busQuietMs = 1500;      // and the bench asked nothing on the accessibility bus this long
constexpr int pageSettleMs = 400;     // the new page finishes drawing before the pointer moves on
constexpr int answerLimitMs = 60000;

// Where the push button named `name` is on the screen now (the topmost of that name: the top bar's
// tab, not a button of the page), found through the accessibility bus.
std::optional<QRect> buttonOnScreen(AtSpi& bus, const Node& root, const QString& name)
{
    std::optional<QRect> found;
    QList<Node> pending{root};
    while (!pending.isEmpty()) {
        const Node node = pending.takeLast();
        if (bus.role(node) == rolePushButton && bus.name(node) == name)
            if (const std::optional<QRect> box = bus.extents(node); box && !box->isEmpty() && (!found || box->y() < found->y()))
                found = box;
        pending.append(bus.children(node));
    }
    return found;
}

// The share of the pixels of `area` that stood still before the click (the same in `early` and
// `before`: a playing video is left out) and are different after it.
double changedShare(const QImage& early, const QImage& before, const QImage& after)
{
    if (early.isNull() || before.size() != early.size() || after.size() != early.size())
        return 0;
    qint64 still = 0, changed = 0;
    for (int y = 0; y < early.height(); ++y) {
        const auto* e = reinterpret_cast<const QRgb*>(early.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(before.constScanLine(y));
        const auto* a = reinterpret_cast<const QRgb*>(after.constScanLine(y));
        for (int x = 0; x < early.width(); ++x)
            if ((e[x] & 0xffffff) == (b[x] & 0xffffff)) {
                ++still;
                changed += (a[x] & 0xffffff) != (b[x] & 0xffffff);
            }
    }
    return still ? double(changed) / double(still) : 0;
}

// Clicks on the top bar until the new page showed (ms): all, and by the page they went to.
struct Clicks {
    std::vector<double> all, toHome, toSettings;
    QString trouble; // why the clicks of a launch stopped early
    void add(bool home, double ms)
    {
        all.push_back(ms);
        (home ? toHome : toSettings).push_back(ms);
    }
    // Those since `from` (the figures' counts before).
    Clicks since(const Clicks& from) const
    {
        const auto tail = [](const std::vector<double>& v, const std::vector<double>& before) {
            return std::vector<double>(v.begin() + qsizetype(before.size()), v.end());
        };
        return {tail(all, from.all), tail(toHome, from.toHome), tail(toSettings, from.toSettings), QString()};
    }
};

struct Click {
    double ms = -1;      // from the click until the new page first showed; -1: not within the limit
    double changed = 0;  // share of the still pixels below the bar that the click changed
};

// One click on the tab at `tab` (screen coordinates): the pointer moved onto it, a rest, the click
// (xdotool click 1), and the time until the first report of X damage that draws the whole of
// `page` (the window's area below its top bar) anew. That is the new page: the press and hover
// looks of a tab lie in the bar, and a video playing on a page (Home's) draws only its own part;
// the window's pixels read right then must differ from the old page's.
// The times are the X server's, from its clock read just before xdotool starts (its start is
// counted) to the report of the drawing.
Click clickTab(WindowDamage& damage, AtSpi& bus, const QRect& tab, const QRect& page)
{
    xdotool({QStringLiteral("mousemove"), QString::number(tab.center().x()), QString::number(tab.center().y())});
    spin(pointerRestMs / 2);
    const QImage early = damage.grab(page);
    spin(int(std::max<qint64>(pointerRestMs / 2, busQuietMs - bus.msSinceLastCall())));
    const QImage before = damage.grab(page);
    damage.take(); // what was drawn before the click
    const quint32 clicked = damage.serverTime();
    QProcess click;
    click.start(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("1")});
    QElapsedTimer waited;
    waited.start();
    static const bool trace = qEnvironmentVariableIsSet("CORVANA_BENCH_CLICK_TRACE");
    Click out;
    while (out.ms < 0 && waited.elapsed() < answerLimitMs)
        for (const WindowDamage::Report& report : damage.next(100)) {
            const qint32 after = qint32(report.time - clicked);
            const QRect& r = report.area;
            if (trace)
                std::fprintf(stderr, "    +%d ms: %d,%d %dx%d\n", after, r.x(), r.y(), r.width(), r.height());
            if (out.ms < 0 && after >= 0 && r.top() >= page.top() && r.left() <= page.left() && r.right() >= page.right()
                && r.bottom() >= page.bottom())
                out.ms = after;
        }
    // What the window shows as soon as the answer came: the new page, not the old one drawn again.
    if (out.ms >= 0)
        out.changed = changedShare(early, before, damage.grab(page));
    click.waitForFinished(10000);
    spin(pageSettleMs);
    return out;
}

// A page counts as switched when at least this share of the pixels that stood still changed.
constexpr double switchedShare = 0.2;

// `count` timed clicks on the top bar, Home and Settings in turn (pages that need no network),
// after one untimed click that makes Settings once; the window is left on Home. Where the tabs are
// is asked once on each page through the accessibility bus, long before the timed clicks (Home's
// bar holds a search button that moves the tabs). False, with why in `trouble`, when the clicks
// stopped early.
bool clickTopBar(AtSpi& bus, const Node& window, const QString& xWindow, int count, const QString& shots, Clicks& out)
{
    WindowDamage damage(xcb_window_t(xWindow.toULong()));
    if (!damage.ok()) {
        out.trouble = QStringLiteral("no X damage of the main window");
        return false;
    }
    const QPoint origin = damage.origin();
    const std::optional<QRect> settings = buttonOnScreen(bus, window, QStringLiteral("Settings"));
    if (!settings) {
        out.trouble = QStringLiteral("no Settings tab on the accessibility bus");
        return false;
    }
    const QSize size = damage.size();
    const int barBottom = settings->bottom() + 1 - origin.y();
    const QRect page(0, barBottom, size.width(), size.height() - barBottom);
    const Click first = clickTab(damage, bus, *settings, page);
    if (first.ms < 0 || first.changed < switchedShare) {
        out.trouble = QStringLiteral("the first click on Settings did not show it (%1 ms, %2% of the page changed)")
                      .arg(first.ms, 0, 'f', 0).arg(100 * first.changed, 0, 'f', 0);
        return false;
    }
    const std::optional<QRect> home = buttonOnScreen(bus, window, QStringLiteral("Home"));
    if (!home) {
        out.trouble = QStringLiteral("no Home tab on the accessibility bus");
        return false;
    }
    bool onHome = false;
    for (int i = 0; i < count; ++i) {
        const bool toHome = i % 2 == 0;
        const Click c = clickTab(damage, bus, toHome ? *home : *settings, page);
        std::fprintf(stderr, "  click on %s: %.0f ms, %.0f%% of the page changed\n", toHome ? "Home" : "Settings", c.ms,
                     100 * c.changed);
        if (c.ms < 0 || c.changed < switchedShare) {
            out.trouble = c.ms < 0 ? QStringLiteral("click %1 not answered within %2 s").arg(i + 1).arg(answerLimitMs / 1000)
                               : QStringLiteral("click %1 did not switch the page (%2% of it changed)")
                                     .arg(i + 1).arg(100 * c.changed, 0, 'f', 0);
            return false;
        }
        out.add(toHome, c.ms);
        onHome = toHome;
        if (!shots.isEmpty() && i < 2)
            run(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                           shots + (toHome ? QStringLiteral("-home.png") : QStringLiteral("-settings.png"))});
    }
    if (!onHome && clickTab(damage, bus, *home, page).ms < 0) {
        out.trouble = QStringLiteral("the window did not go back to Home");
        return false;
    }
    return true;
}

struct Round {
    std::vector<double> homeWalk, discoverWalk, press;
    int homeNamed = 0, homeNodes = 0, discoverNodes = 0, importButtons = 0;
    QStringList windows; // the application's windows on the bus
    QString events;      // the events it sent during the walks on Home
    QString mainThread;  // how the program's main thread spent the walks on Home
    Clicks clicks; // on the top bar, all rounds
};

struct Options {
    bool homeOnly = false;   // the walks on Home only
    int clicks = 0;          // clicks on the top bar in each launch
    bool clicksOnly = false; // no walks and no press
    QString shots;           // screenshots of the first clicks go to SHOTS-home.png, SHOTS-settings.png
};

// One launch of the program with `wallpaper` set on both monitors: the clicks, the walks and a
// press measured.
bool measureRound(const QString& program, const QString& home, std::unique_ptr<Wallpaper> wallpaper, HttpTestServer& server,
                  AtSpi& bus, const QString& profile, const Options& options, Round& out)
{
    QDir().mkpath(home);
    BenchSupport::useHome(home);
    if (!seedLibrary(std::move(wallpaper))) {
        std::fprintf(stderr, "the library could not be made\n");
        return false;
    }
    const QString log = home + QStringLiteral("/corvana.log");
    QProcess corvana;
    corvana.setStandardOutputFile(log);
    corvana.setStandardErrorFile(log, QIODevice::Append);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("NO_AT_BRIDGE"));
    env.insert(QStringLiteral("MARKET_API_BASE"), server.baseUrl() + QStringLiteral("/api"));
    corvana.setProcessEnvironment(env);
    corvana.start(program, {});
    const auto stop = qScopeGuard([&corvana] {
        corvana.terminate();
        if (!corvana.waitForFinished(20000)) {
            corvana.kill();
            corvana.waitForFinished(5000);
        }
    });
    const QString xWindow = corvana.waitForStarted(10000) ? shownMainWindow(60000).value(0) : QString();
    if (xWindow.isEmpty() || !wallpaperWindowsShown(2, 60000)) {
        std::fprintf(stderr, "the main window or the two wallpaper windows did not show; see %s\n", qPrintable(log));
        return false;
    }
    // The wallpaper plays a while (the overlay's page loads and animates).
    spin(10000);
    std::optional<Node> app;
    EngineBenchSupport::waitUntil([&] { return (app = bus.application(QStringLiteral("corvana"))).has_value(); }, 60000);
    std::optional<Node> window = app ? mainWindow(bus, *app) : std::nullopt;
    if (!window) {
        std::fprintf(stderr, "the program's main window is not on the accessibility bus\n");
        return false;
    }
    if (options.clicks > 0 && !clickTopBar(bus, *window, xWindow, options.clicks, options.shots, out.clicks))
        std::fprintf(stderr, "  the clicks stopped: %s\n", qPrintable(out.clicks.trouble));
    if (options.clicksOnly)
        return true;
    // What the application shows on the bus besides its main window (its other windows, and what
    // each holds), and the events it sends while the walks run.
    if (out.windows.isEmpty())
        for (const Node& other : bus.children(*app))
            out.windows.append(QStringLiteral("'%1' (%2 nodes)").arg(bus.name(other)).arg(walk(bus, other, QString()).nodes));
    EventCounter events;
    bus.countEvents(app->service, &events);
    {
        MainThreadProfile perf(corvana.processId(), profile);
        QElapsedTimer t;
        t.start();
        const auto [ran, waited] = mainThreadSchedule(corvana.processId());
        const double cpu = cpuSeconds(corvana.processId());
        for (int i = 0; i < 3; ++i) {
            const Walk w = walk(bus, *window, QString());
            out.homeWalk.push_back(w.ms);
            out.homeNodes = w.nodes;
            out.homeNamed = w.named;
            std::fprintf(stderr, "  walk on Home: %.0f ms\n", w.ms);
        }
        const auto [ranAfter, waitedAfter] = mainThreadSchedule(corvana.processId());
        const double span = double(t.nsecsElapsed());
        out.mainThread = QStringLiteral("on a core %1%, waiting for one %2%, asleep %3%; the program's threads %4% of a core")
                             .arg(100 * (ranAfter - ran) / span, 0, 'f', 0)
                             .arg(100 * (waitedAfter - waited) / span, 0, 'f', 0)
                             .arg(100 * (1 - (ranAfter - ran + waitedAfter - waited) / span), 0, 'f', 0)
                             .arg(100 * (cpuSeconds(corvana.processId()) - cpu) * 1e9 / span, 0, 'f', 0);
        out.events = QStringLiteral("%1 a second: ").arg(events.total * 1000.0 / std::max<qint64>(1, t.elapsed()), 0, 'f', 1)
            + events.summary();
    }
    if (options.homeOnly)
        return true;
    // Discover, opened by its tab button through the interface, then its cards' Import buttons.
    const Walk tabs = walk(bus, *window, QStringLiteral("Discover"));
    if (tabs.buttons.isEmpty() || !bus.press(tabs.buttons.first())) {
        std::fprintf(stderr, "no Discover tab button on the bus\n");
        return false;
    }
    Walk discover;
    EngineBenchSupport::waitUntil([&] { return !(discover = walk(bus, *window, QStringLiteral("Import"))).buttons.isEmpty(); }, 120000);
    if (discover.buttons.isEmpty()) {
        std::fprintf(stderr, "the Discover cards' Import buttons did not come\n");
        return false;
    }
    std::fprintf(stderr, "  Import buttons found (%d), walk %.0f ms\n", int(discover.buttons.size()), discover.ms);
    spin(3000);
    for (int i = 0; i < 2; ++i) {
        discover = walk(bus, *window, QStringLiteral("Import"));
        out.discoverWalk.push_back(discover.ms);
        std::fprintf(stderr, "  walk on Discover: %.0f ms\n", discover.ms);
    }
    out.discoverNodes = discover.nodes;
    out.importButtons = int(discover.buttons.size());
    // A card's Import, pressed: until its item is asked for.
    for (int i = 0; i < std::min<int>(3, int(discover.buttons.size())); ++i) {
        const int before = int(server.requests().size());
        const auto asked = [&] {
            const std::vector<HttpTestServer::Request> all = server.requests();
            for (size_t r = size_t(before); r < all.size(); ++r)
                if (all[r].path.find("/assets/") != std::string::npos)
                    return true;
            return false;
        };
        QElapsedTimer t;
        t.start();
        bus.press(discover.buttons[i]);
        EngineBenchSupport::waitUntil(asked, 300000);
        out.press.push_back(t.nsecsElapsed() / 1e6);
        std::fprintf(stderr, "  Import pressed: %.0f ms until its request\n", out.press.back());
        spin(2000);
    }
    return true;
}

QString spread(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    if (v.empty())
        return QStringLiteral("-");
    return QString::asprintf("%.0f/%.0f/%.0f ms", v.front(), BenchSupport::median(v), v.back());
}

double ratio(const std::vector<double>& a, const std::vector<double>& b)
{
    const double m = BenchSupport::median(b);
    return m > 0 ? BenchSupport::median(a) / m : 0;
}

// "min/median/max ms (to Home min/median/max ms, to Settings ...; N clicks)"
QString clickSpread(const Clicks& c)
{
    return QStringLiteral("%1 (to Home %2, to Settings %3; %4 clicks)")
        .arg(spread(c.all), spread(c.toHome), spread(c.toSettings))
        .arg(c.all.size());
}

void printClicks(const Clicks& overlay, const Clicks& video)
{
    std::printf("  click on the top bar until the new page shows: overlay playing %s; plain video %s; ratio %.2f\n",
                qPrintable(clickSpread(overlay)), qPrintable(clickSpread(video)), ratio(overlay.all, video.all));
    for (const auto& [label, clicks] : {std::pair{"overlay playing", &overlay}, std::pair{"plain video", &video}})
        if (!clicks->trouble.isEmpty())
            std::printf("  %s: the clicks of a launch stopped early: %s\n", label, qPrintable(clicks->trouble));
}
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);
    Options options;
    options.homeOnly = args.removeAll(QStringLiteral("--home")) > 0;
    options.clicksOnly = args.removeAll(QStringLiteral("--clicks-only")) > 0;
    options.shots = qEnvironmentVariable("CORVANA_BENCH_CLICK_SHOTS");
    QString bin;
    for (const QString& arg : QStringList(args))
        if (arg == QLatin1String("--clicks") || arg.startsWith(QLatin1String("--clicks="))) {
            options.clicks = arg.size() > 8 ? std::max(1, arg.mid(9).toInt()) : 30;
            args.removeAll(arg);
        } else if (arg.startsWith(QLatin1String("--bin="))) {
            bin = arg.mid(6);
            args.removeAll(arg);
        }
    if (options.clicksOnly && options.clicks == 0) {
        std::fprintf(stderr, "--clicks-only needs --clicks[=N]\n");
        return 1;
    }
    const int rounds = std::max(1, args.value(0, QStringLiteral("3")).toInt());
    const QString profile = qEnvironmentVariable("CORVANA_BENCH_PERF");
    const QString program = corvanaOnTwoMonitors(bin);
    if (program.isEmpty())
        return 1;
    if (!bin.isEmpty())
        std::printf("program: %s\n", qPrintable(program));
    AtSpi bus;
    if (!bus.open())
        return 1;
    QTemporaryDir dir;
    const QString clip = dir.filePath(QStringLiteral("loop1080p30.mp4"));
    std::printf("making a 10 s 1920x1080 30 fps H.264 clip (about 8 Mbit/s)...\n");
    std::fflush(stdout);
    if (!makeClip(clip)) {
        std::fprintf(stderr, "the clip could not be made\n");
        return 1;
    }
    // A marketplace of 12 items with still previews; an item's Import asks for its archive.
    QJsonArray items;
    for (int id = 1; id <= 12; ++id)
        items.append(QJsonObject{{QStringLiteral("id"), id},
                                 {QStringLiteral("title"), QStringLiteral("Item %1").arg(id)},
                                 {QStringLiteral("description"), QStringLiteral("d")},
                                 {QStringLiteral("tags"), QJsonArray{QStringLiteral("loop")}},
                                 {QStringLiteral("preview_url"), QStringLiteral("/media/%1.png").arg(id)},
                                 {QStringLiteral("asset_url"), QStringLiteral("/assets/%1.zip").arg(id)}});
    const std::string page = QJsonDocument(QJsonObject{{QStringLiteral("items"), items}, {QStringLiteral("page"), 1},
                                                       {QStringLiteral("limit"), 50}})
                                 .toJson(QJsonDocument::Compact)
                                 .toStdString();
    HttpTestServer server(8);
    server.on("/api/health", [](const auto&) { return HttpTestServer::Response::json("{}"); });
    server.on("/api/wallpapers", [&page](const auto&) { return HttpTestServer::Response::json(page); });
    // Archives answer slowly: the import stays on its way while the next press is measured.
    server.onDefault([](const HttpTestServer::Request&) {
        HttpTestServer::Response r = HttpTestServer::Response::text("", 404);
        r.delayMs = 500;
        return r;
    });

    std::printf("\nthe program on 2 monitors, main window open, through the accessibility bus; %d rounds; load average %s\n",
                rounds, qPrintable(loadAverage()));
    if (options.clicks > 0)
        std::printf("%d clicks on the top bar in each launch, Home and Settings in turn, each until the window first shows"
                    " the new page%s\n", options.clicks, options.clicksOnly ? "; no walks" : "");
    std::fflush(stdout);
    Round overlay, video;
    for (int round = 0; round < rounds; ++round) {
        const QString base = dir.filePath(QStringLiteral("round%1").arg(round));
        std::unique_ptr<Wallpaper> edited = editedWallpaper(clip, clockAndPulseOverlay(), QStringLiteral("Edited loop"));
        const QString overlayProfile = profile.isEmpty() || round ? QString() : profile + QStringLiteral("-overlay.data");
        const QString videoProfile = profile.isEmpty() || round ? QString() : profile + QStringLiteral("-video.data");
        const Clicks overlayClicks = overlay.clicks, videoClicks = video.clicks;
        if (!measureRound(program, base + QStringLiteral("/overlay"), std::move(edited), server, bus, overlayProfile, options, overlay)
            || !measureRound(program, base + QStringLiteral("/video"), plainVideo(clip), server, bus, videoProfile, options, video))
            return 1;
        if (!options.clicksOnly)
            std::printf("  round %d: overlay walk on Home %s, on Discover %s, press %s; plain video %s, %s, %s; load %s\n",
                        round + 1, qPrintable(spread(overlay.homeWalk)), qPrintable(spread(overlay.discoverWalk)),
                        qPrintable(spread(overlay.press)), qPrintable(spread(video.homeWalk)),
                        qPrintable(spread(video.discoverWalk)), qPrintable(spread(video.press)), qPrintable(loadAverage()));
        if (options.clicks > 0)
            std::printf("  round %d: a click on the top bar until the new page shows: overlay playing %s, plain video %s;"
                        " load %s\n",
                        round + 1, qPrintable(clickSpread(overlay.clicks.since(overlayClicks))),
                        qPrintable(clickSpread(video.clicks.since(videoClicks))), qPrintable(loadAverage()));
        std::fflush(stdout);
    }
    if (options.clicksOnly) {
        std::printf("\nmin/median/max over the rounds\n");
        printClicks(overlay.clicks, video.clicks);
        std::printf("load average %s at the end\n", qPrintable(loadAverage()));
        return 0;
    }
    std::printf("\nmin/median/max over the rounds (Home: %d nodes, %d named; Discover: %d nodes, %d Import buttons)\n",
                overlay.homeNodes, overlay.homeNamed, overlay.discoverNodes, overlay.importButtons);
    std::printf("  walk on Home:      overlay playing %s; plain video %s; ratio %.2f (aim <= 2)\n",
                qPrintable(spread(overlay.homeWalk)), qPrintable(spread(video.homeWalk)), ratio(overlay.homeWalk, video.homeWalk));
    std::printf("  walk on Discover:  overlay playing %s; plain video %s; ratio %.2f (aim <= 2)\n",
                qPrintable(spread(overlay.discoverWalk)), qPrintable(spread(video.discoverWalk)),
                ratio(overlay.discoverWalk, video.discoverWalk));
    std::printf("  Import pressed until its request arrives: overlay playing %s (aim <= 1000 ms); plain video %s\n",
                qPrintable(spread(overlay.press)), qPrintable(spread(video.press)));
    for (const auto& [label, round] : {std::pair{"overlay playing", &overlay}, std::pair{"plain video", &video}})
        std::printf("  %s: the application's windows on the bus: %s; events it sent during the walks on Home, %s;"
                    " its main thread during them: %s\n",
                    label, qPrintable(round->windows.join(QStringLiteral(", "))), qPrintable(round->events),
                    qPrintable(round->mainThread));
    if (options.clicks > 0)
        printClicks(overlay.clicks, video.clicks);
    std::printf("load average %s at the end\n", qPrintable(loadAverage()));
    return 0;
}

#include "AccessibilityBench.moc"
