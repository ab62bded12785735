/*
 * Builds the store container first, then the delegate, and outside the test harness wires the
 * library, the per-display assignments, the lock-screen and menu hooks and the cache owners. init
 * must succeed before launch does anything, since launch returns at once without a delegate.
 * launch hands over to the delegate's launch callbacks and then forwards each return to the active
 * state; shutdown forwards the quit step. The raw global sharedAppModelContainer points into the
 * owned container for as long as this object lives.
 */
#include "CorvanaApp.h"

#include "App/AppDelegate.h"
#include "Media/VideoProcessing/VideoWallpaperManager.h"
#include "Models/WallpaperData.h"
#include "Platform/Desktop/DesktopSetting.h"
#include "Utilities/SettingsStore.h"
#include "Platform/Log.h"
#include "Services/LockScreenWallpaperService.h"
#include "Services/MarketplaceService.h"
#include "Services/WallpaperApplyService.h"
#include "Services/WallpaperAssignmentController.h"
#include "Services/WallpaperManager.h"
#include "Utilities/AppLog.h"
#include "Utilities/CacheManager.h"

#include <QGuiApplication>
#include <cstdio>

void recordLaunchStep(const char* name)
{
    // Built on the first call only; every later step reuses the same logger.
    static const Logger lifecycle{QStringLiteral("Corvana"), QStringLiteral("Lifecycle")};
    lifecycle.info("step %{public}s", name);
}

CorvanaApp::CorvanaApp(QObject* parent) : QObject(parent) {}

CorvanaApp::~CorvanaApp()
{
    // The delegate goes first, while the container it may still reach is alive (the unique_ptr is
    // only destroyed after this body). The global is cleared only when it still points at this
    // container, so a pointer set by another instance is left alone.
    delete m_appDelegate;
    if (sharedAppModelContainer == m_sharedModelContainer.get())
        sharedAppModelContainer = nullptr;
}

bool CorvanaApp::isUnderTestHarness()
{
    // Read once; a later change to the environment does not change the answer.
    static const bool underHarness = qEnvironmentVariableIsSet("XCTestConfigurationFilePath");
    return underHarness;
}

bool CorvanaApp::createModelContainer()
{
    recordLaunchStep("modelContainer");
    // The program cannot run without its library: nothing else starts when this fails.
    auto container = WallpaperData::makeContainer();
    if (!container) {
        // Printed to stderr because the file log is only enabled later, in startLibraryServices.
        std::fprintf(stderr, "Could not create ModelContainer: %s\n", qPrintable(container.error().description));
        return false;
    }
    m_sharedModelContainer = std::move(*container);
    // A non-owning copy for code outside this class; it stays valid until the destructor.
    sharedAppModelContainer = m_sharedModelContainer.get();
    return true;
}

void CorvanaApp::startLibraryServices()
{
    AppLog::enableFileLog();
    // What a run that ended without giving it back kept of the desktop environment's own setting;
    // a slideshow this start resumes keeps its picture there.
    DesktopSetting::giveBack(SettingsStore::slideshowEnabled());
    recordLaunchStep("libraryContext");
    WallpaperManager::shared().setModelContext(&m_sharedModelContainer->mainContext());
    // A null wallpaper is ignored rather than passed on.
    WallpaperManager::shared().setApplyHandler([](Wallpaper* wallpaper, bool updateAssignments) {
        if (wallpaper)
            WallpaperApplyService::shared().apply(*wallpaper, std::nullopt, nullptr, updateAssignments, std::nullopt);
    });
    // Right after the library has its context, so the first restore already sees the rows.
    recordLaunchStep("assignmentController");
    WallpaperAssignmentController::shared().start();
    recordLaunchStep("cacheManager");
    LockScreenWallpaperService::attachToEngine();
    WallpaperApplyService::attachToMenuBridge();
    attachCacheOwners();
}

void CorvanaApp::attachCacheOwners()
{
    // The cache manager sits below the engine and the marketplace: it reaches their caches
    // through these hooks.
    CacheManager::CacheOwners& owners = CacheManager::shared().cacheOwners();
    owners.clearVideoMemoryCache = [] { VideoWallpaperManager::shared().clearVideoMemoryCache(); };
    owners.clearAllVideoCaches = [] { VideoWallpaperManager::shared().clearAllCaches(); };
    owners.clearMarketMemoryCache = [] { MarketplaceService::shared().clearMemoryCache(); };
    owners.clearMarketPersistentCache = [] { MarketplaceService::shared().clearPersistentCache(); };
}

bool CorvanaApp::init()
{
    if (!createModelContainer())
        return false;
    const bool underHarness = isUnderTestHarness();
    // The delegate exists even under the harness, so shutdown still reaches
    // applicationWillTerminate; only the services are skipped.
    m_appDelegate = new AppDelegate(underHarness);
    if (!underHarness)
        startLibraryServices();
    return true;
}

void CorvanaApp::launch()
{
    // init failed or was never called.
    if (!m_appDelegate)
        return;
    m_appDelegate->applicationWillFinishLaunching();
    m_appDelegate->applicationDidFinishLaunching();
    // The connection dies with the delegate, and the QPointer also guards the captured copy once
    // it is gone.
    QPointer<AppDelegate> delegate = m_appDelegate;
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, m_appDelegate, [delegate](Qt::ApplicationState state) {
        // Under the harness, activations are dropped.
        if (delegate && state == Qt::ApplicationActive && !CorvanaApp::isUnderTestHarness())
            delegate->applicationDidBecomeActive();
    });
}

void CorvanaApp::shutdown()
{
    if (m_appDelegate)
        m_appDelegate->applicationWillTerminate();
}
