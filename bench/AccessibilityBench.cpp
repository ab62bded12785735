// The application as a screen reader or an automation tool reaches it, through the accessibility
// bus (AT-SPI), while its wallpaper plays: the real corvana program on two 1920x1080 monitors with
// its main window open, once with an edited wallpaper whose overlay animates for ever (a clock and
// a block whose opacity pulses, a CSS animation, over the video and the rain) and once with the same
// clip as a plain video, one round after the other. In each it times, as the bus answers them:
//   - a walk of the main window's accessible tree on Home (for every node its children, name, role
//     and state, one call after the other as a screen reader asks them);
//   - the same walk on Discover, which finds the cards' Import buttons (a loopback marketplace);
//   - a card's Import pressed through the interface (its action) until the request for the item
//     reaches the marketplace server.
// Aim: with the overlay, a walk takes at most 2x as long as with the plain video, and a press
// reaches the network within a second. Pin the whole session alike (X server and program inherit it):
//   CORVANA_SCREEN=3840x1080x24 taskset -c 4,5 scripts/headless.sh build/bench/bench_AccessibilityBench [rounds=3] [--home]
// --home: the walks on Home only.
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
#include <vector>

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
        return m_bus->call(m, QDBus::Block, callTimeoutMs);
    }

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

struct Round {
    std::vector<double> homeWalk, discoverWalk, press;
    int homeNamed = 0, homeNodes = 0, discoverNodes = 0, importButtons = 0;
    QStringList windows; // the application's windows on the bus
    QString events;      // the events it sent during the walks on Home
    QString mainThread;  // how the program's main thread spent the walks on Home
};

// One launch of the program with `wallpaper` set on both monitors: the walks and a press measured.
bool measureRound(const QString& program, const QString& home, std::unique_ptr<Wallpaper> wallpaper, HttpTestServer& server,
                  AtSpi& bus, const QString& profile, bool homeOnly, Round& out)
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
    if (!corvana.waitForStarted(10000) || shownMainWindow(60000).isEmpty() || !wallpaperWindowsShown(2, 60000)) {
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
    if (homeOnly)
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
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);
    const bool homeOnly = args.removeAll(QStringLiteral("--home")) > 0;
    const int rounds = std::max(1, args.value(0, QStringLiteral("3")).toInt());
    const QString profile = qEnvironmentVariable("CORVANA_BENCH_PERF");
    const QString program = corvanaOnTwoMonitors();
    if (program.isEmpty())
        return 1;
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
    std::fflush(stdout);
    Round overlay, video;
    for (int round = 0; round < rounds; ++round) {
        const QString base = dir.filePath(QStringLiteral("round%1").arg(round));
        std::unique_ptr<Wallpaper> edited = editedWallpaper(clip, clockAndPulseOverlay(), QStringLiteral("Edited loop"));
        const QString overlayProfile = profile.isEmpty() || round ? QString() : profile + QStringLiteral("-overlay.data");
        const QString videoProfile = profile.isEmpty() || round ? QString() : profile + QStringLiteral("-video.data");
        if (!measureRound(program, base + QStringLiteral("/overlay"), std::move(edited), server, bus, overlayProfile, homeOnly, overlay)
            || !measureRound(program, base + QStringLiteral("/video"), plainVideo(clip), server, bus, videoProfile, homeOnly, video))
            return 1;
        std::printf("  round %d: overlay walk on Home %s, on Discover %s, press %s; plain video %s, %s, %s; load %s\n",
                    round + 1, qPrintable(spread(overlay.homeWalk)), qPrintable(spread(overlay.discoverWalk)),
                    qPrintable(spread(overlay.press)), qPrintable(spread(video.homeWalk)),
                    qPrintable(spread(video.discoverWalk)), qPrintable(spread(video.press)), qPrintable(loadAverage()));
        std::fflush(stdout);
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
    std::printf("load average %s at the end\n", qPrintable(loadAverage()));
    return 0;
}

#include "AccessibilityBench.moc"
