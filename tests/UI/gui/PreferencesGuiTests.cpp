// The settings screen on a real store, settings file, keyring and loopback servers: what a change
// of each control writes, the language-model list, the marketplace check and sign-out, the
// display assignments, the About counts and the settings window.
#include "UI/HomeFixtures.h"

#include "Models/ScreenAssignment.h"
#include "Models/WallpaperPreferences.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"
#include "Services/MarketplaceService.h"
#include "Services/LockScreenWallpaperService.h"
#include "Services/OllamaService.h"
#include "UI/Components/AppleSettingsToggleRow.h"
#include "UI/Components/AppleStatRow.h"
#include "UI/Components/Theme.h"
#include "UI/Components/ToggleSwitch.h"
#include "UI/MainView.h"
#include "UI/NewWallpaperView.h"
#include "UI/Components/HomeButton.h"
#include "UI/Preferences/PreferencesView.h"
#include "UI/Preferences/PreferencesWindow.h"
#include "Utilities/KeychainStorage.h"
#include "Utilities/ScreenManager.h"
#include "Media/VideoProcessing/VideoWallpaperManager.h"
#include "Platform/Log.h"
#include "support/HttpTestServer.h"
#include "support/MediaFixtures.h"
#include "support/XMonitors.h"

#include <QAbstractButton>
#include <algorithm>
#include <atomic>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QToolTip>

namespace {
// Fixture over HomeTest that holds at most one PreferencesView at a time. open() replaces the
// pointer without deleting the old view, so a test that reopens must delete the view first, as the
// screen-saver test does. Deleting a null pointer does nothing, so TearDown also works for tests
// that never call open().
class PreferencesTest : public HomeTest {
protected:
    void SetUp() override
    {
        HomeTest::SetUp();
        // Applied after the base setup so every view and screenshot in these tests uses the dark
        // appearance.
        AppTheme::applyDarkAppearance(*qApp);
    }
    void TearDown() override
    {
        // The view is deleted before HomeTest's own teardown runs.
        delete view;
        HomeTest::TearDown();
    }
    PreferencesView& open()
    {
        // 820 by 620 matches the size the settings window is expected to open at in the last
        // window test.
        view = new PreferencesView;
        view->resize(820, 620);
        view->show();
        // This is EXPECT rather than ASSERT because gtest's ASSERT macros only compile in
        // functions returning void, and this one returns a reference.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view));
        return *view;
    }
    template <typename T>
    T* find(const QString& name) const
    {
        // Looks up a child by objectName and returns nullptr when none matches. Most callers
        // dereference the result directly, so a renamed widget crashes the test instead of failing
        // one check.
        return view->findChild<T*>(name);
    }
    // Clicks the sidebar button, so the tab changes through the same path a user's click takes
    // rather than by setting the model directly.
    void select(PreferencesViewModel::Tab tab) { view->sidebarButton(tab)->click(); }
    static QVariant setting(const QString& key) { return UserDefaults::standard().object(key); }
    QString sqlite(const QString& sql) const
    {
        // Runs the sqlite3 command-line tool on the store file, so only what has reached disk is
        // seen. In its default list mode, columns are joined by '|', rows by newlines, and REAL
        // values print with a fraction, such as 7200.0. trimmed() drops the final newline.
        const ProcessResult r = runProcess(QStringLiteral("sqlite3"), {home.supportFolder() + QStringLiteral("/WallpaperData.sqlite"), sql});
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        return QString::fromUtf8(r.out).trimmed();
    }
    static QByteArray settingsFile()
    {
        QFile f(UserDefaults::standard().filePath());
        // Gives an empty array when the file cannot be opened, so a missing file and an empty one
        // compare equal.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Screenshots go to the build directory for people to look at; nothing asserts on them.
    void shot(const QString& name) const { view->window()->grab().save(QStringLiteral(CORVANA_BINARY_DIR "/") + name); }

    PreferencesView* view = nullptr;
};

TEST_F(PreferencesTest, AFreshProfileOpensOnGeneralAndWritesNothingUntilAControlChanges)
{
    // Taken before open(), so anything the view writes while opening or loading shows up as a
    // difference at the two checks below.
    const QByteArray settingsBefore = settingsFile(); // what the library's start-up wrote
    open();
    EXPECT_EQ(view->model()->selectedTab(), PreferencesViewModel::Tab::general);
    QStringList sidebar;
    for (const auto& info : PreferencesViewModel::tabs())
        sidebar << view->sidebarButton(info.tab)->text();
    EXPECT_EQ(sidebar, (QStringList{QStringLiteral("General"), QStringLiteral("Displays"), QStringLiteral("Integrations"),
                                    QStringLiteral("Automation"), QStringLiteral("About")}));
    EXPECT_TRUE(view->sidebarButton(PreferencesViewModel::Tab::general)->isChecked());
    // Nothing answers on the default Ollama address: the refresh fails and stores nothing.
    EXPECT_TRUE(waitUntil([&] { return !view->model()->isLoadingOllamaModels(); }, 15000));
    // With nothing stored, the model reports its defaults: dynamic wallpaper off, a 3600-second
    // interval (one hour), and the default model name.
    EXPECT_FALSE(view->model()->isDynamicEnabled());
    EXPECT_EQ(view->model()->changeInterval(), 3600);
    EXPECT_EQ(view->model()->ollamaDefaultModel(), QStringLiteral("llama3.2"));
    EXPECT_FALSE(view->model()->marketSignedIn());
    // Reading the defaults and the failed model refresh together left the settings file
    // byte-for-byte unchanged.
    EXPECT_EQ(settingsFile(), settingsBefore);
    for (const auto& info : PreferencesViewModel::tabs()) {
        select(info.tab); // General first: a click on the selected item keeps it selected
        for (const auto& other : PreferencesViewModel::tabs())
            EXPECT_EQ(view->sidebarButton(other.tab)->isChecked(), other.tab == info.tab) << info.title.toStdString();
        // The file name comes from the lowercased title, so the General tab saves
        // "preferences-general.png".
        shot(QStringLiteral("preferences-") + info.title.toLower() + QStringLiteral(".png"));
    }
    EXPECT_EQ(settingsFile(), settingsBefore) << "showing every tab writes nothing";
    // The raw-value lookup is case-sensitive: "About" maps to the tab and "about" gives nullopt.
    EXPECT_EQ(PreferencesViewModel::tabFromRawValue(QStringLiteral("About")), PreferencesViewModel::Tab::about);
    EXPECT_EQ(PreferencesViewModel::tabFromRawValue(QStringLiteral("about")), std::nullopt);
}

TEST_F(PreferencesTest, GeneralControlsWriteTheirKeysAndTheStoreRow)
{
    // Invalid values are seeded before the view opens: an unparseable shortcut and a zero
    // memory-clear interval.
    UserDefaults::standard().set(QStringLiteral("settings.shortcuts.hideWindow"), QStringLiteral("garbage"));
    UserDefaults::standard().set(QStringLiteral("settings.wallpaper.memoryClearInterval"), 0);
    open();
    // A stored 0 is shown as "5 min", and the garbage shortcut reads back as the default one.
    EXPECT_EQ(find<QComboBox>(QStringLiteral("memoryClearPicker"))->currentText(), QStringLiteral("5 min"));
    EXPECT_EQ(view->model()->hideWindowShortcut(), KeyboardShortcut::defaultHideWindow());

    // The battery pause starts on, so a single click stores false.
    find<AppleSettingsToggleRow>(QStringLiteral("pauseOnBattery"))->toggle()->click();
    EXPECT_EQ(setting(QStringLiteral("settings.pause.battery")), QVariant(false));
    auto* memory = find<QComboBox>(QStringLiteral("memoryClearPicker"));
    // activated is the signal a user's pick emits. setCurrentIndex would only emit
    // currentIndexChanged, so emitting activated makes the change look like a user choice.
    Q_EMIT memory->activated(memory->findText(QStringLiteral("10 min")));
    // Read as a double so an int or a double stored for 10 both pass; the value is in minutes, the
    // same unit as the picker text.
    EXPECT_EQ(setting(QStringLiteral("settings.wallpaper.memoryClearInterval")).toDouble(), 10);
    find<QPushButton>(QStringLiteral("resetShortcutButton"))->click();
    // Reset writes the default shortcut as compact JSON bytes, not as a structured value.
    EXPECT_EQ(setting(QStringLiteral("settings.shortcuts.hideWindow")).toByteArray(), QByteArray(R"({"key":"d","modifiers":["command","shift"]})"));

    // The interval and favourites only show with the dynamic wallpaper on.
    auto* interval = find<QComboBox>(QStringLiteral("changeIntervalPicker"));
    EXPECT_FALSE(interval->isVisible());
    find<AppleSettingsToggleRow>(QStringLiteral("dynamicToggle"))->toggle()->click();
    EXPECT_TRUE(interval->isVisible());
    Q_EMIT interval->activated(interval->findText(QStringLiteral("2 hours")));
    // The interval is written to the WallpaperPreferences row in the store, not to the settings
    // file, and it is saved straight away: "2 hours" becomes 7200 seconds, which sqlite prints as
    // 7200.0.
    EXPECT_EQ(sqlite(QStringLiteral("select changeInterval from WallpaperPreferences")), QStringLiteral("7200.0"));
}

TEST_F(PreferencesTest, ModelListFollowsTheNewestAddressOnly)
{
    // The slow address answers only once the test lets it, after the newest address has answered.
    std::atomic<bool> answerSlow = false, slowAnswered = false;
    HttpTestServer listing, failing, slow;
    listing.on("/api/tags", [](const auto&) { return HttpTestServer::Response::json(R"({"models":[{"name":"mistral:7b"}]})"); });
    failing.on("/api/tags", [](const auto&) { return HttpTestServer::Response::text("boom", 500); });
    slow.on("/api/tags", [&](const auto&) {
        // The response declares the body's length up front, but its producer holds the body back.
        // It sleeps 20 ms a turn until answerSlow is set, and gives up with false if a sleep
        // fails.
        auto r = HttpTestServer::Response::json("");
        const std::string body = R"({"models":[{"name":"old:1b"}]})";
        r.contentLength = qsizetype(body.size());
        // body is captured by value because the handler's local string is gone before the producer
        // runs. The two flags are captured by reference and live until the test ends.
        r.producer = [&, body](HttpTestServer::Sink& sink) {
            while (!answerSlow)
                if (!sink.sleep(20))
                    return false;
            const bool written = sink.write(body);
            slowAnswered = true;
            return written;
        };
        return r;
    });
    // Stored before open(), so the view's first refresh goes to the listing server.
    UserDefaults::standard().set(QStringLiteral("settings.ollama.baseURL"), listing.baseUrl());
    open();
    select(PreferencesViewModel::Tab::integrations);
    auto* picker = find<QComboBox>(QStringLiteral("defaultModelPicker"));
    ASSERT_TRUE(waitUntil([&] { return picker->isVisible() && picker->currentText() == QStringLiteral("mistral:7b"); }, 30000));
    // The one listed model becomes the picker's choice and is also written as the default model,
    // replacing "llama3.2".
    EXPECT_EQ(setting(QStringLiteral("settings.ollama.defaultModel")), QVariant(QStringLiteral("mistral:7b")));

    // Typing an address sends one request, after the last keystroke.
    auto* field = find<QLineEdit>(QStringLiteral("ollamaBaseURLField"));
    field->clear();
    // keyClicks types one character at a time, and each one is a separate edit. Only one request
    // reaching the failing server shows that the requests are delayed until typing stops.
    QTest::keyClicks(field, failing.baseUrl());
    ASSERT_TRUE(waitUntil([&] { return find<QLabel>(QStringLiteral("ollamaErrorLabel"))->isVisible(); }, 30000));
    EXPECT_EQ(failing.requests().size(), 1u);
    // The error label shows the body of the 500 response as its text.
    EXPECT_EQ(find<QLabel>(QStringLiteral("ollamaErrorLabel"))->text(), QStringLiteral("boom"));
    EXPECT_TRUE(find<QLabel>(QStringLiteral("notAvailableLabel"))->isVisible());
    EXPECT_TRUE(find<QPushButton>(QStringLiteral("retryButton"))->isVisible());
    shot(QStringLiteral("preferences-ollama-error.png"));

    // Other schemes are stored but not applied.
    for (const QString& other : {QStringLiteral("ftp://x"), QStringLiteral("httpx://x")}) {
        field->setText(other);
        // setText emits textChanged but not textEdited, which Qt sends only for user edits, so the
        // test emits textEdited itself to look like typing.
        Q_EMIT field->textEdited(other);
        // The raw text is stored at once, before the delay and whether or not the scheme is
        // accepted.
        EXPECT_EQ(setting(QStringLiteral("settings.ollama.baseURL")), QVariant(other));
        // Its delay runs out and the address is passed over.
        EXPECT_TRUE(waitUntil([&] { return !view->model()->isOllamaAddressPending(); }, 30000));
    }
    // Neither non-http address produced a request, and the service still points at the failing
    // server from the last accepted address.
    EXPECT_EQ(failing.requests().size(), 1u);
    EXPECT_EQ(OllamaService::shared().baseURL(), QUrl(failing.baseUrl()));

    // A slow answer for an older address never replaces the newest one's.
    field->setText(slow.baseUrl());
    Q_EMIT field->textEdited(slow.baseUrl());
    // The slow server must have received its request before the newer address is entered;
    // otherwise its answer would not be the older one.
    ASSERT_TRUE(waitUntil([&] { return !slow.requests().empty(); }, 30000));
    field->setText(listing.baseUrl());
    Q_EMIT field->textEdited(listing.baseUrl());
    // At least two requests, because the first came when the view opened. The newest address has
    // then finished loading before the slow answer is released.
    ASSERT_TRUE(waitUntil([&] { return listing.requests().size() >= 2 && !view->model()->isLoadingOllamaModels(); }, 30000));
    // Released only now, so the older address's answer arrives after the newest one has already
    // been shown.
    answerSlow = true;
    ASSERT_TRUE(waitUntil([&] { return bool(slowAnswered); }, 30000));
    // The answer is on its way to the window; give it the moment it needs to land, or not.
    QTest::qWait(300);
    EXPECT_EQ(picker->currentText(), QStringLiteral("mistral:7b"));
    // Besides keeping the newest list, the late answer did not bring back an error.
    EXPECT_FALSE(view->model()->ollamaModelsError());
}

TEST_F(PreferencesTest, MarketplaceCheckCarriesTheTokenAndSignOutRemovesIt)
{
    HttpTestServer market;
    // status is captured by reference, so changing it in the loop changes what the next /health
    // request gets.
    int status = 204;
    market.on("/health", [&status](const auto&) { return HttpTestServer::Response::text("", status); });
    ScopedEnv base("MARKET_API_BASE", market.baseUrl().toUtf8());
    // The token is in the keyring before open(), so the view starts signed in.
    ASSERT_TRUE(KeychainStorage::set("sekrit-token", QStringLiteral("accessToken"), QStringLiteral("Corvana-Marketplace")).ok());
    open();
    select(PreferencesViewModel::Tab::integrations);
    EXPECT_TRUE(waitUntil([&] { return find<QWidget>(QStringLiteral("signedInBox"))->isVisible(); }, 5000)) << "the keyring answers from a worker";
    EXPECT_FALSE(find<QWidget>(QStringLiteral("signInBox"))->isVisible());
    auto* mark = find<QLabel>(QStringLiteral("connectivityMark"));
    // 204 must mark the check as passed and 503 as failed; the mark's "ok" property carries the
    // result.
    for (int answer : {204, 503}) {
        status = answer;
        find<QPushButton>(QStringLiteral("testConnectivityButton"))->click();
        ASSERT_TRUE(waitUntil([&] { return !view->model()->marketBusy(); }, 20000));
        EXPECT_TRUE(mark->isVisible());
        EXPECT_EQ(mark->property("ok").toBool(), answer == 204);
    }
    // Each check carries the token (the service's own warm-up may reach /health too, without one).
    const auto requests = market.requests();
    // Exactly two requests carry the header, one for each button click. Requests without the
    // header are not counted.
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [](const auto& r) { return r.header("authorization") == "Bearer sekrit-token"; }), 2);

    find<QPushButton>(QStringLiteral("signOutButton"))->click();
    EXPECT_FALSE(find<QWidget>(QStringLiteral("signedInBox"))->isVisible());
    // After sign-out, a keyring lookup for the same service and account prints nothing.
    const ProcessResult lookup = runProcess(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("service"),
                                                                            QStringLiteral("Corvana-Marketplace"), QStringLiteral("account"),
                                                                            QStringLiteral("accessToken")});
    EXPECT_TRUE(lookup.out.isEmpty()) << lookup.out.constData();
    EXPECT_FALSE(settingsFile().contains("sekrit")) << "the token is never written to the settings";
}

TEST_F(PreferencesTest, APastedTokenSignsInUntilSignOutOrTheServerRefusesIt)
{
    HttpTestServer market;
    market.on("/health", [](const auto&) { return HttpTestServer::Response::text("", 204); });
    // /me answers 401, which the end of this test uses to have the server refuse the token.
    market.on("/me", [](const auto&) { return HttpTestServer::Response::json("{}", 401); });
    ScopedEnv base("MARKET_API_BASE", market.baseUrl().toUtf8());
    // Any token left from earlier is removed so the view opens signed out.
    KeychainStorage::remove(QStringLiteral("accessToken"), QStringLiteral("Corvana-Marketplace"));
    const QString oldLog = LogSink::filePath();
    // The log goes to a file of the test's own so it can be searched for the token below; the old
    // path is put back after that search.
    LogSink::setFilePath(home.path() + QStringLiteral("/sign-in.log"));
    const auto keyring = [] {
        return runProcess(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("service"), QStringLiteral("Corvana-Marketplace"),
                                                          QStringLiteral("account"), QStringLiteral("accessToken")})
            .out;
    };
    open();
    select(PreferencesViewModel::Tab::integrations);
    auto* field = find<QLineEdit>(QStringLiteral("accessTokenField"));
    auto* signIn = find<QPushButton>(QStringLiteral("signInButton"));
    ASSERT_TRUE(waitUntil([&] { return field->isVisible(); }, 5000));
    EXPECT_FALSE(find<QWidget>(QStringLiteral("signedInBox"))->isVisible());
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(signIn->isEnabled()) << "nothing to sign in with yet";

    field->setFocus();
    // The spaces around the token are typed on purpose. The request header and the keyring hold
    // "pasted-token-42", so the token is trimmed before it is used.
    QTest::keyClicks(field, QStringLiteral("  pasted-token-42 "));
    EXPECT_TRUE(signIn->isEnabled());
    QTest::mouseClick(signIn, Qt::LeftButton);
    EXPECT_TRUE(find<QWidget>(QStringLiteral("signedInBox"))->isVisible());
    EXPECT_FALSE(field->isVisible());
    EXPECT_TRUE(field->text().isEmpty()) << "the field lets go of the token";
    QTest::qWait(100);
    shot(QStringLiteral("preferences-signed-in.png"));

    // The next request carries the token; the keyring holds it; no file or log line does.
    find<QPushButton>(QStringLiteral("testConnectivityButton"))->click();
    ASSERT_TRUE(waitUntil([&] { return view->model()->marketConnectivityOK().has_value() && !view->model()->marketBusy(); }, 20000));
    const auto requests = market.requests();
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const auto& r) { return r.header("authorization") == "Bearer pasted-token-42"; }));
    // The lookup prints the stored secret base64-encoded, so it is decoded before comparing with
    // the trimmed token.
    EXPECT_EQ(QByteArray::fromBase64(keyring().trimmed()), QByteArray("pasted-token-42"));
    EXPECT_FALSE(settingsFile().contains("pasted-token"));
    QFile log(LogSink::filePath());
    // This also passes when the log file cannot be opened at all.
    EXPECT_FALSE(log.open(QIODevice::ReadOnly) && log.readAll().contains("pasted-token"));
    LogSink::setFilePath(oldLog);

    find<QPushButton>(QStringLiteral("signOutButton"))->click();
    EXPECT_TRUE(keyring().isEmpty());
    EXPECT_TRUE(field->isVisible());

    // Signed in again, a refused request signs out and the sign-in comes back.
    QTest::keyClicks(field, QStringLiteral("stale-token"));
    // Return in the field signs in the same way the button does.
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(find<QWidget>(QStringLiteral("signedInBox"))->isVisible());
    bool answered = false;
    // The profile request hits /me, which answers 401. The callback's argument is ignored; the
    // only point is to wait until the refusal has been handled.
    MarketplaceService::shared().getMyProfile([&](auto) { answered = true; });
    ASSERT_TRUE(waitUntil([&] { return answered; }, 20000));
    EXPECT_TRUE(field->isVisible());
    EXPECT_FALSE(find<QWidget>(QStringLiteral("signedInBox"))->isVisible());
    // The refused token was also removed from the keyring, not only from the view.
    EXPECT_TRUE(keyring().isEmpty());
}

TEST_F(PreferencesTest, AerialButtonsThatCannotWorkHereSayWhy)
{
    // A search path of our own: no settings program, one that cannot start, one that runs.
    const QString bin = home.path() + QStringLiteral("/bin");
    QDir().mkpath(bin);
    // Writes the script and adds the owner's execute bit so it can be found and run through PATH.
    const auto program = [&](const QString& name, const QByteArray& script) {
        QFile f(bin + QLatin1Char('/') + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(script);
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
    };
    // PATH is replaced entirely by the private folder, so only programs installed by the cases
    // below can be found.
    ScopedEnv path("PATH", bin.toUtf8());
    const QString marker = home.path() + QStringLiteral("/settings-ran");
    // The cases run in order and build on each other. The second installs the first program name
    // the error text lists. The third removes it and installs the second name, so the fallback is
    // what gets found.
    const struct {
        const char* name;
        std::function<void()> install;
        bool enabled;
        QString reason;
    } cases[] = {
        {"nothing installed", [] {}, false, QStringLiteral("No screen-saver settings program found (tried xscreensaver-settings, xscreensaver-demo)")},
        {"a program that cannot start", [&] { program("xscreensaver-settings", "#!/nonexistent/interpreter\n"); }, true,
         QStringLiteral("Could not start xscreensaver-settings")},
        {"a working program", [&] {
             QFile::remove(bin + QStringLiteral("/xscreensaver-settings"));
             program("xscreensaver-demo", "#!/bin/sh\necho ran > '" + marker.toUtf8() + "'\n");
         },
         true, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.install();
        // Each case gets a fresh view, so its program lookup sees the folder as the case just left
        // it.
        delete view;
        open();
        select(PreferencesViewModel::Tab::integrations);
        auto* download = find<QPushButton>(QStringLiteral("downloadAerialButton"));
        EXPECT_FALSE(download->isEnabled());
        // The download button is disabled in every case, because the download page setting is
        // empty.
        EXPECT_EQ(download->toolTip(), QStringLiteral("No download page is set (the setting \"settings.aerial.downloadPageURL\" is empty)"));
        auto* settings = find<QPushButton>(QStringLiteral("screenSaverSettingsButton"));
        auto* note = find<QLabel>(QStringLiteral("aerialActionNote"));
        EXPECT_EQ(settings->isEnabled(), c.enabled);
        if (!c.enabled) {
            // Pointing at the greyed-out button shows why.
            QHelpEvent help(QEvent::ToolTip, settings->rect().center(), settings->mapToGlobal(settings->rect().center()));
            QApplication::sendEvent(settings, &help);
            ASSERT_TRUE(waitUntil([] { return QToolTip::isVisible(); }, 3000));
            EXPECT_EQ(QToolTip::text(), c.reason);
            QTest::qWait(400);
            const QPoint origin = view->mapToGlobal(QPoint(0, 0));
            // The grab is 520 pixels wider than the view, so a tooltip reaching past the view's
            // right edge is in the shot.
            QGuiApplication::primaryScreen()->grabWindow(0, origin.x(), origin.y(), view->width() + 520, view->height())
                .save(QStringLiteral(CORVANA_BINARY_DIR "/preferences-aerial-unavailable.png"));
            QToolTip::hideText();
            // A disabled button is not clicked.
            continue;
        }
        QTest::mouseClick(settings, Qt::LeftButton);
        // The note is shown only when launching fails, and its text is the reason. The working
        // case leaves it hidden and empty.
        EXPECT_EQ(note->isVisible(), !c.reason.isEmpty());
        EXPECT_EQ(note->text(), c.reason);
        if (c.reason.isEmpty())
            EXPECT_TRUE(waitUntil([&] { return QFile::exists(marker); }, 5000));
        else {
            QTest::qWait(100);
            shot(QStringLiteral("preferences-aerial-reason.png"));
        }
    }

    // About names the folder the lock-screen section looks for.
    select(PreferencesViewModel::Tab::about);
    auto* line = find<QLabel>(QStringLiteral("companionFolderLine"));
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->text().contains(LockScreenWallpaperService::containerFolder())) << line->text().toStdString();
    // The folder does not exist in the test's home, so the line ends with the not-found suffix.
    EXPECT_TRUE(line->text().endsWith(QStringLiteral("(not found)")));
    shot(QStringLiteral("preferences-about-companion.png"));
}

TEST_F(PreferencesTest, DisplayRowsShowAssignmentsAndClearDeletesOnlyThatRow)
{
    // The real screen list is saved so it can be put back at the end.
    const QList<ScreenManager::ScreenInfo> before = ScreenManager::shared().screens();
    // Two screens with the ids 101 and 102 and no QScreen behind them; the rows and the stored
    // assignments are matched by these ids.
    ScreenManager::shared().setScreens({{QStringLiteral("101"), QStringLiteral("Left"), true, nullptr},
                                        {QStringLiteral("102"), QStringLiteral("Right"), false, nullptr}});
    Wallpaper* sea = add({.title = QStringLiteral("Evening Sea")});
    context().insert(new ScreenAssignment(QStringLiteral("101"), QStringLiteral("Left"), sea->id(), QStringLiteral("static"), std::nullopt, false));
    // A second row for the same display and one whose wallpaper was deleted.
    context().insert(new ScreenAssignment(QStringLiteral("101"), QStringLiteral("Left"), QUuid::createUuid(), QStringLiteral("static"), std::nullopt, false));
    // Display 102's only row points at a wallpaper that does not exist, so its row shows "Not
    // assigned" and has no actions button.
    context().insert(new ScreenAssignment(QStringLiteral("102"), QStringLiteral("Right"), QUuid::createUuid(), QStringLiteral("static"), std::nullopt, false));
    ASSERT_TRUE(context().save().ok());
    open();
    select(PreferencesViewModel::Tab::displays);
    QWidget* left = find<QWidget>(QStringLiteral("displayRow:101"));
    QWidget* right = find<QWidget>(QStringLiteral("displayRow:102"));
    ASSERT_TRUE(left && right);
    // The left row shows the existing wallpaper's title even though a dangling second row exists
    // for the same display.
    EXPECT_EQ(left->findChild<QLabel*>(QStringLiteral("assignedTitle"))->text(), QStringLiteral("Evening Sea"));
    auto* actions = left->findChild<QToolButton*>(QStringLiteral("actionsButton"));
    ASSERT_TRUE(actions);
    EXPECT_EQ(right->findChild<QToolButton*>(), nullptr);
    QStringList rightTexts;
    for (QLabel* l : right->findChildren<QLabel*>())
        rightTexts << l->text();
    EXPECT_TRUE(rightTexts.contains(QStringLiteral("Not assigned")));
    shot(QStringLiteral("preferences-displays-assigned.png"));

    // updatedAt is included so the comparison after Preview also proves that no timestamp was
    // touched.
    const QString rows = sqlite(QStringLiteral("select displayId, updatedAt from ScreenAssignment order by rowid"));
    QStringList items;
    for (QAction* a : actions->menu()->actions())
        items << a->text();
    // The menu order is fixed by this check, and the index-based triggers below rely on it.
    EXPECT_EQ(items, (QStringList{QStringLiteral("Clear"), QStringLiteral("Preview")})) << "no file known: no Show in File Manager";
    actions->menu()->actions().at(1)->trigger(); // Preview
    QTest::qWait(100);
    EXPECT_EQ(sqlite(QStringLiteral("select displayId, updatedAt from ScreenAssignment order by rowid")), rows);
    actions->menu()->actions().at(0)->trigger(); // Clear
    // Clearing rebuilds the rows, so the test waits for a different widget under the same name.
    ASSERT_TRUE(waitUntil([&] { return find<QWidget>(QStringLiteral("displayRow:101")) != left; }, 3000));
    // Only display 102's row is left: clearing the left display deleted both of its rows and kept
    // the other display's dangling row.
    EXPECT_EQ(sqlite(QStringLiteral("select displayId from ScreenAssignment")), QStringLiteral("102"));
    ScreenManager::shared().setScreens(before);
}

TEST_F(PreferencesTest, AboutCountsInTheStoreAndResetTouchesOnlyTheDynamicRow)
{
    for (int i = 0; i < 3; ++i)
        add({.title = QStringLiteral("W%1").arg(i), .favorite = i == 0});
    // A non-default value in the settings file, which the reset must leave alone.
    UserDefaults::standard().set(QStringLiteral("settings.pause.battery"), false);
    open();
    // Turns on dynamic mode so the preferences row differs from its defaults before the reset.
    find<AppleSettingsToggleRow>(QStringLiteral("dynamicToggle"))->toggle()->click();
    select(PreferencesViewModel::Tab::about);
    // The total is counted straight from the store rather than compared with 3.
    EXPECT_EQ(find<AppleStatRow>(QStringLiteral("totalWallpapersRow"))->value(), sqlite(QStringLiteral("select count(*) from Wallpaper")));
    EXPECT_EQ(find<AppleStatRow>(QStringLiteral("favoritesRow"))->value(), QStringLiteral("1"));
    EXPECT_EQ(find<QLabel>(QStringLiteral("versionLine"))->text(), PreferencesViewModel::versionLine());
    shot(QStringLiteral("preferences-about.png"));

    const QByteArray settingsBefore = settingsFile();
    find<QPushButton>(QStringLiteral("resetAllButton"))->click();
    EXPECT_EQ(sqlite(QStringLiteral("select isDynamicWallpaperEnabled, changeInterval, onlyFavorites, preferredCategoriesCSV from WallpaperPreferences")),
              QStringLiteral("0|3600.0|0|General"));
    // The reset changed only the store row; the settings file, including the battery value, is
    // byte-for-byte the same.
    EXPECT_EQ(settingsFile(), settingsBefore);
}

TEST_F(PreferencesTest, TheSettingsTabKeepsEveryTabsContentClearOfTheFloatingBar)
{
    // The settings screen is checked while hosted in the main window's settings tab, under its
    // floating tab bar.
    NewWallpaperView main;
    main.resize(900, 620);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    main.tabButton(NewWallpaperView::Tab::settings)->click();
    auto* settings = qobject_cast<PreferencesView*>(main.currentTabContent());
    ASSERT_NE(settings, nullptr);
    // The capsule, without the room its shadow takes below it.
    const QRect capsule = main.tabBar()->geometry().adjusted(0, 0, 0, -(15 + 6));
    for (const auto& info : PreferencesViewModel::tabs()) {
        settings->sidebarButton(info.tab)->click();
        QCoreApplication::processEvents();
        // The content sits inside the scroll area's viewport, so its grandparent is the scroll
        // area. If that layout changes, the cast gives null and the ASSERT stops the test.
        const auto* scroll = qobject_cast<QScrollArea*>(settings->content()->parentWidget()->parentWidget());
        ASSERT_NE(scroll, nullptr);
        const QRect viewport(scroll->viewport()->mapTo(&main, QPoint(0, 0)), scroll->viewport()->size());
        // The scrolled region starts below the bottom of the capsule, so content never scrolls up
        // underneath it.
        EXPECT_GT(viewport.top(), capsule.bottom()) << info.title.toStdString();
        // Only visible buttons, fields, pickers and labels are checked. Each one is clipped to the
        // viewport first, so a control scrolled out of view gives an empty rectangle, and
        // intersects() is false for that.
        for (const QWidget* control : settings->content()->findChildren<QWidget*>()) {
            if (!control->isVisible() || !(qobject_cast<const QAbstractButton*>(control) || qobject_cast<const QLineEdit*>(control)
                                           || qobject_cast<const QComboBox*>(control) || qobject_cast<const QLabel*>(control)))
                continue;
            const QRect shown = QRect(control->mapTo(&main, QPoint(0, 0)), control->size()) & viewport;
            EXPECT_FALSE(shown.intersects(capsule)) << info.title.toStdString() << " " << control->metaObject()->className();
        }
    }
    // Back to General so the saved shot shows the first tab.
    settings->sidebarButton(PreferencesViewModel::Tab::general)->click();
    main.grab().save(QStringLiteral(CORVANA_BINARY_DIR "/preferences-settings-tab.png"));
}

// In the main window at its first size, every Aerial action is whole: once the page is scrolled to
// it, it lies inside the window and nothing of it is cut off.
TEST_F(PreferencesTest, AtTheMainWindowsFirstSizeEveryAerialActionIsWholeAndInReach)
{
    NewWallpaperView main;
    // 650 pixels tall, the height this test treats as the main window's first size.
    main.resize(900, 650);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    main.tabButton(NewWallpaperView::Tab::settings)->click();
    auto* settings = qobject_cast<PreferencesView*>(main.currentTabContent());
    ASSERT_NE(settings, nullptr);
    settings->sidebarButton(PreferencesViewModel::Tab::integrations)->click();
    QCoreApplication::processEvents();
    auto* page = qobject_cast<QScrollArea*>(settings->content()->parentWidget()->parentWidget());
    ASSERT_NE(page, nullptr);
    for (const char* name : {"downloadAerialButton", "installSaverButton", "screenSaverSettingsButton", "revealAerialButton",
                             "syncToAerialButton"}) {
        auto* button = settings->content()->findChild<QPushButton*>(QLatin1String(name));
        ASSERT_NE(button, nullptr) << name;
        // Zero margins scroll just far enough to bring the button into view, which is the tightest
        // case.
        page->ensureWidgetVisible(button, 0, 0);
        QCoreApplication::processEvents();
        const QRect inWindow(button->mapTo(&main, QPoint(0, 0)), button->size());
        EXPECT_TRUE(main.rect().contains(inWindow)) << name << " at " << inWindow.x() << "," << inWindow.y() << " "
                                                    << inWindow.width() << "x" << inWindow.height();
        // Nothing around it (a row too narrow for it, the page's edge) cuts any of it off.
        EXPECT_EQ(button->visibleRegion(), QRegion(button->rect())) << name;
        // Narrower than its size hint, the button would cut off its own text even when nothing
        // else clips it.
        EXPECT_GE(button->width(), button->sizeHint().width()) << name;
    }
    // Default margins here, only to frame the saved shot.
    page->ensureWidgetVisible(settings->content()->findChild<QPushButton*>(QStringLiteral("syncToAerialButton")));
    main.grab().save(QStringLiteral(CORVANA_BINARY_DIR "/preferences-aerial-actions.png"));
}

TEST_F(PreferencesTest, ShowPreferencesOpensOneSettingsWindow)
{
    MainView main; // its observer opens the window
    // Posted twice; the check below requires that the second post does not open a second window.
    NotificationCenter::defaultCenter().post(QStringLiteral("showPreferences"));
    NotificationCenter::defaultCenter().post(QStringLiteral("showPreferences"));
    QWidget* window = PreferencesWindow::shared().window();
    ASSERT_TRUE(window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    int count = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == QStringLiteral("Corvana Settings"))
            ++count;
    EXPECT_EQ(count, 1);
    // The window opens at 820 by 620 and cannot be shrunk below 750 by 550.
    EXPECT_EQ(window->size(), QSize(820, 620));
    EXPECT_EQ(window->minimumSize(), QSize(750, 550));
    window->grab().save(QStringLiteral(CORVANA_BINARY_DIR "/preferences-window.png"));
    window->close();
    // Closing the window clears the shared pointer within three seconds.
    EXPECT_TRUE(waitUntil([] { return PreferencesWindow::shared().window() == nullptr; }, 3000));
}
}

namespace {
// A window's place and size on the X screen, as xwininfo reports it.
QRect xGeometry(const QString& window)
{
    // Parses xwininfo's text output for one window id; each wanted field is a label, a colon and a
    // possibly negative integer.
    const QString info = QString::fromUtf8(runProcess(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window}).out);
    const auto value = [&](const char* label) {
        const auto m = QRegularExpression(QLatin1String(label) + QStringLiteral(":\\s+(-?\\d+)")).match(info);
        // A missing label gives -1. If xwininfo fails, the result is QRect(-1, -1, -1, -1), which
        // matches no real geometry.
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    return QRect(value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height"));
}
}

// A panel at the top reserves 40 pixels; the wallpaper windows move out of its way, and back, in
// place: the same windows, no new player, no assignment written.
TEST_F(PreferencesTest, RespectingSafeAreasReframesTheRunningWallpaperWindows)
{
    // The log goes to a file in the test's home so the "start called" lines can be counted before
    // and after the toggling.
    LogSink::setFilePath(home.path() + QStringLiteral("/corvana.log"));
    const QString clip = home.path() + QStringLiteral("/clip.mp4");
    ASSERT_TRUE(MediaFixtures::makeTestVideo(clip, 64, 48, 10, 1.0));
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect whole = screen->geometry();
    // A frameless window of dock type, which the window manager treats as a panel.
    QWidget panel(nullptr, Qt::Window | Qt::FramelessWindowHint);
    panel.setAttribute(Qt::WA_X11NetWmWindowTypeDock);
    panel.setGeometry(whole.x(), whole.y(), whole.width(), 40);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    // The EWMH partial strut lists left, right, top and bottom reservations followed by start and
    // end pairs. Here only the top is set, to 40 pixels, across x from whole.left() to
    // whole.right().
    runProcess(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(panel.winId()), QStringLiteral("-f"), QStringLiteral("_NET_WM_STRUT_PARTIAL"),
                                         QStringLiteral("32c"), QStringLiteral("-set"), QStringLiteral("_NET_WM_STRUT_PARTIAL"),
                                         QStringLiteral("0,0,40,0,0,0,0,0,%1,%2,0,0").arg(whole.left()).arg(whole.right())});
    // Until the window manager applies the strut, the available geometry still equals the whole
    // screen and the toggle would change nothing.
    ASSERT_TRUE(waitUntil([&] { return screen->availableGeometry().top() == whole.top() + 40; }, 5000)) << "the window manager took the panel's space";

    VideoWallpaperManager& engine = VideoWallpaperManager::shared();
    engine.start(QUrl::fromLocalFile(clip), std::nullopt, false);
    ASSERT_TRUE(waitUntil([] { return !mappedWallpaperWindows().isEmpty(); }, 15000));
    const QString window = mappedWallpaperWindows().first();
    // With the setting off, the wallpaper window covers the whole screen, including the panel's
    // strip.
    EXPECT_EQ(xGeometry(window), whole);
    const auto starts = [&] {
        QFile f(LogSink::filePath());
        // Counts the "start called" lines in the log, or gives -1 if the log cannot be read.
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).count(QStringLiteral("start called")) : -1;
    };
    const int startsBefore = starts();

    open();
    find<AppleSettingsToggleRow>(QStringLiteral("respectSafeAreas"))->toggle()->click();
    EXPECT_EQ(setting(QStringLiteral("settings.wallpaper.respectSafeAreas")), QVariant(true));
    // Read after the strut took effect, so this is the whole screen less the top 40 pixels.
    const QRect available = screen->availableGeometry();
    // Turning the setting on moves the same window to the available area: 40 pixels lower and 40
    // pixels shorter.
    EXPECT_TRUE(waitUntil([&] { return xGeometry(window) == available; }, 5000)) << qPrintable(QStringLiteral("%1,%2 %3x%4").arg(xGeometry(window).x()).arg(xGeometry(window).y()).arg(xGeometry(window).width()).arg(xGeometry(window).height()));
    find<AppleSettingsToggleRow>(QStringLiteral("respectSafeAreas"))->toggle()->click();
    EXPECT_TRUE(waitUntil([&] { return xGeometry(window) == whole; }, 5000))
        << qPrintable(QStringLiteral("%1,%2 %3x%4").arg(xGeometry(window).x()).arg(xGeometry(window).y()).arg(xGeometry(window).width()).arg(xGeometry(window).height()));
    // Exactly one wallpaper window is mapped, and it has the same X id as before, so it was
    // reframed rather than recreated.
    EXPECT_EQ(mappedWallpaperWindows(), QStringList{window}) << "the same window, not a new one";
    EXPECT_EQ(starts(), startsBefore) << "nothing restarted";
    // Toggling the setting wrote no screen assignment, since the engine was started directly and
    // never through an assignment.
    EXPECT_EQ(sqlite(QStringLiteral("select count(*) from ScreenAssignment")), QStringLiteral("0"));
    engine.stopAll(false);
    // An empty path is set for the log here, rather than the path that was in use before the test.
    LogSink::setFilePath(QString());
}
