#include "WebEngineModule.h"

#include "PageConfinement.h"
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
    // The engine reads its switches once, when its first profile starts it.
    PageConfinement::applyEngineSwitches();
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
