#include "CorvanaApp.h"

#include "Media/VideoProcessing/VideoWallpaperManager.h"
#include "Media/VideoProcessing/WebWallpaperManager.h"
#include "Models/WallpaperData.h"
#include "Services/MarketplaceService.h"
#include "Services/WallpaperApplyService.h"
#include "Services/WallpaperAssignmentController.h"
#include "Services/WallpaperManager.h"
#include "Utilities/CacheManager.h"
#include "Utilities/SystemActivityMonitor.h"
#include "Utilities/AppLog.h"
#include "Utilities/SettingsStore.h"
#include "Platform/UserDefaults.h"
#include "UI/Components/Theme.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <cstdio>

CorvanaApp::CorvanaApp(QObject* parent) : QObject(parent) {}

CorvanaApp::~CorvanaApp()
{
    delete m_mainWindow;
    if (sharedAppModelContainer == m_sharedModelContainer.get())
        sharedAppModelContainer = nullptr;
}

bool CorvanaApp::isUnderTestHarness() { return qEnvironmentVariableIsSet("XCTestConfigurationFilePath"); }

std::vector<CorvanaApp::Step> CorvanaApp::startupSteps()
{
    return {
        {QStringLiteral("modelContainer"), [this] { return createModelContainer(); }},
        {QStringLiteral("log"), [] { AppLog::enableFileLog(); return true; }},
        {QStringLiteral("libraryContext"),
         [this] {
             WallpaperManager::shared().setModelContext(&m_sharedModelContainer->mainContext());
             return true;
         }},
        {QStringLiteral("applyService"),
         [] {
             WallpaperManager::shared().setApplyHandler([](Wallpaper* wallpaper, bool updateAssignments) {
                 if (wallpaper)
                     WallpaperApplyService::shared().apply(*wallpaper, std::nullopt, nullptr, updateAssignments,
                                                           std::nullopt);
             });
             return true;
         }},
        // Right after the library has its context, so the first restore already sees the rows.
        {QStringLiteral("assignmentController"), [] { WallpaperAssignmentController::shared().start(); return true; }},
        {QStringLiteral("cacheManager"),
         [] {
             // The cache manager sits below the engine and the marketplace: it reaches their caches
             // through these hooks.
             CacheManager::CacheOwners& owners = CacheManager::shared().cacheOwners();
             owners.clearVideoMemoryCache = [] { VideoWallpaperManager::shared().clearVideoMemoryCache(); };
             owners.clearAllVideoCaches = [] { VideoWallpaperManager::shared().clearAllCaches(); };
             owners.clearMarketMemoryCache = [] { MarketplaceService::shared().clearMemoryCache(); };
             owners.clearMarketPersistentCache = [] { MarketplaceService::shared().clearPersistentCache(); };
             return true;
         }},
        {QStringLiteral("mainWindow"), [this] { showMainWindow(); return true; }},
    };
}

std::vector<CorvanaApp::Step> CorvanaApp::launchFinishedSteps()
{
    return {
        {QStringLiteral("clearSavedWindowState"),
         [] {
             UserDefaults::standard().set(QString::fromLatin1(SettingsStore::Keys::quitAlwaysKeepsWindows.key), false);
             return true;
         }},
        {QStringLiteral("darkAppearance"),
         [] {
             AppTheme::applyDarkAppearance(*qApp);
             return true;
         }},
        {QStringLiteral("systemActivityMonitor"), [] { SystemActivityMonitor::shared().start(); return true; }},
    };
}

bool CorvanaApp::createModelContainer()
{
    // The program cannot run without its library: nothing else starts when this fails.
    auto container = WallpaperData::makeContainer();
    if (!container) {
        std::fprintf(stderr, "Could not create ModelContainer: %s\n", qPrintable(container.error().description));
        return false;
    }
    m_sharedModelContainer = std::move(*container);
    sharedAppModelContainer = m_sharedModelContainer.get();
    return true;
}

bool CorvanaApp::runSteps(const std::vector<Step>& steps)
{
    for (const Step& step : steps) {
        if (!step.run())
            return false;
        m_completed.append(step.name);
    }
    return true;
}

bool CorvanaApp::launch()
{
    if (isUnderTestHarness())
        return true;
    return runSteps(startupSteps()) && runSteps(launchFinishedSteps());
}

void CorvanaApp::shutdown()
{
    if (m_mainWindow)
        m_mainWindow->close();
    // Without the lock-screen option the pictures from before the videos come back.
    VideoWallpaperManager::shared().stopAll(!SettingsStore::useLockScreen());
    WebWallpaperManager::shared().stop();
}

void CorvanaApp::showMainWindow()
{
    if (!m_mainWindow) {
        m_mainWindow = new QMainWindow;
        m_mainWindow->setWindowTitle(QStringLiteral("Corvana"));
        m_mainWindow->resize(900, 650);
    }
    if (QScreen* screen = QGuiApplication::screenAt(QCursor::pos()) ? QGuiApplication::screenAt(QCursor::pos())
                                                                   : QGuiApplication::primaryScreen()) {
        QRect frame = m_mainWindow->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        m_mainWindow->move(frame.topLeft());
    }
    m_mainWindow->show();
    m_mainWindow->raise();
    m_mainWindow->activateWindow();
}
