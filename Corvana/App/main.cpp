#include "CorvanaApp.h"
#include "Platform/System/ProcessMemory.h"
#include "Platform/System/SingleInstance.h"
#include "Platform/Web/SharedGLContext.h"
#include "Platform/Web/WebEngineSandbox.h"
#include "Platform/Windowing/InterfaceActivity.h"

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int signalPipe[2] = {-1, -1};
void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
}
}

int main(int argc, char** argv)
{
    // Before any thread exists (the allocator's arenas are fixed per thread when it first allocates).
    ProcessMemory::limitAllocatorArenas();
    // As root, without the user's choice to run pages outside the web engine's sandbox, the engine
    // would end the process at the first page (an overlay at start, the editor's web layer, a
    // preview): refuse now, before any window, the store or the desktop is touched.
    if (const std::optional<QString> refusal = WebEngineSandbox::refusalAtStart(QStringLiteral("Corvana"))) {
        std::fputs(qPrintable(*refusal), stderr);
        return 1;
    }
    // SIGTERM and SIGINT quit through the event loop, so shutdown runs in order. The handlers go in
    // before the application object: a signal that arrives while the display connection is being
    // made waits in the pipe instead of killing the process.
    const bool signalsRouted = ::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0;
    if (signalsRouted) {
        std::signal(SIGTERM, onSignal);
        std::signal(SIGINT, onSignal);
    }

    // The OpenGL context shared by web views and OpenGL widgets is made with the first of them, not
    // here: a desktop that shows neither never loads the OpenGL driver.
    SharedGLContext::deferUntilNeeded();
    // Qt's own file dialogs and message boxes, so that they take the application's dark palette
    // instead of the desktop theme's.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QApplication::setApplicationName(QStringLiteral("Corvana"));
    QApplication::setApplicationVersion(QStringLiteral(CORVANA_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("corvana"));
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);

    if (signalsRouted) {
        auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
            char byte;
            [[maybe_unused]] auto r = ::read(signalPipe[0], &byte, 1);
            QCoreApplication::quit();
        });
    }

    // One copy per user and session: a later start brings the running copy forward and ends,
    // before it opens the store or any record file. One that cannot reach the running copy ends
    // too (a second copy must not run on the same store), failing: nothing came forward.
    SingleInstance instance;
    switch (instance.claim()) {
    case SingleInstance::Outcome::HandedOver:
        return 0;
    case SingleInstance::Outcome::Unreachable:
        return 1;
    case SingleInstance::Outcome::First:
    case SingleInstance::Outcome::Unguarded:
        break;
    }

    // Use of the accessibility interface is watched from the first window on (the application's own
    // widgets get their interfaces from it).
    InterfaceActivity::instance();

    CorvanaApp corvana;
    if (!corvana.init())
        return 1;
    // A later start of the session: as when the application is opened again.
    QObject::connect(&instance, &SingleInstance::activationRequested, &corvana, [&corvana] {
        if (AppDelegate* delegate = corvana.appDelegate(); delegate && !CorvanaApp::isUnderTestHarness())
            delegate->applicationShouldHandleReopen();
    });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &corvana, [&corvana] { corvana.shutdown(); });
    corvana.launch();
    return app.exec();
}
