#include "CorvanaApp.h"

#include "Models/WallpaperData.h"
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
