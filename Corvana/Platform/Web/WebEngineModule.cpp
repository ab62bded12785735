#include "WebEngineModule.h"

#include "EngineProxy.h"
#include "GuardedWebView.h"
#include "PageConfinement.h"
#include "Platform/Video/VideoWindow.h"
#include "WebEngineInterface.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPluginLoader>

namespace WebEngineModule {
namespace {
struct State {
    bool tried = false;
    GuardedWebEngine* engine = nullptr;
    QString error;
};

State& state()
{
    static State s;
    return s;
}
}

QString fileName() { return QStringLiteral("corvana-webengine.so"); }

QStringList folders()
{
    const QString own = QCoreApplication::applicationDirPath();
    QStringList list = {own, QDir::cleanPath(own + QStringLiteral("/../lib/corvana")),
                        QDir::cleanPath(own + QStringLiteral("/../bin")),
                        QStringLiteral(CORVANA_INSTALL_PREFIX "/lib/corvana")};
    list.removeDuplicates();
    return list;
}

GuardedWebEngine* loadedEngine() { return state().engine; }

QString error() { return state().error; }

GuardedWebEngine* engine()
{
    State& s = state();
    if (s.tried)
        return s.engine;
    s.tried = true;
    // The engine's https connections go through a proxy of this process, which tunnels only to
    // where a view's allowed media addresses point; it lives as long as the program (the engine
    // is never stopped). Without it no engine is started.
    auto* proxy = new EngineProxy(&GuardedWebView::tunnelReach, QCoreApplication::instance());
    if (!proxy->listen()) {
        delete proxy;
        s.error = QStringLiteral("the web engine could not be loaded: its proxy could not listen on 127.0.0.1");
        qWarning("GuardedWebView: %s", qPrintable(s.error));
        return nullptr;
    }
    // The engine reads its switches once, when its first profile starts it.
    PageConfinement::applyEngineSwitches(proxy->port(), VideoWindow::softwareOpenGLOnly());
    QStringList problems;
    for (const QString& folder : folders()) {
        const QString path = folder + QLatin1Char('/') + fileName();
        if (!QFileInfo::exists(path))
            continue;
        // Never unloaded: the engine cannot be started twice in one process.
        QPluginLoader loader(path);
        QObject* instance = loader.instance();
        if (auto* found = qobject_cast<GuardedWebEngine*>(instance)) {
            s.engine = found;
            return found;
        }
        problems.append(instance ? QStringLiteral("%1 is not the web engine module").arg(path) : loader.errorString());
    }
    if (problems.isEmpty())
        problems.append(QStringLiteral("%1 was found in none of %2").arg(fileName(), folders().join(QStringLiteral(", "))));
    s.error = QStringLiteral("the web engine could not be loaded: ") + problems.join(QStringLiteral("; "));
    qWarning("GuardedWebView: %s", qPrintable(s.error));
    return nullptr;
}
}
