#pragma once
// Finds and loads the web engine's module (corvana-webengine.so) the first time a web view needs
// it, so that a process that shows no page never maps the engine. Before loading it, the engine's
// proxy (EngineProxy, with GuardedWebView::tunnelReach) starts listening and the engine
// switches of PageConfinement are set, naming it (the engine reads them when it starts, with its
// first profile); the module itself registers the document scheme when it is loaded, also before any
// profile exists.
//
// The module is looked for, in this order, in the program's own folder (the build's bin/, the
// screen saver's bundle), in ../lib/corvana beside it (installed), in ../bin beside it (the build's
// test and benchmark programs) and in the installation's lib/corvana.
//
// Uses Qt only: the screen-saver module compiles this file into its own program.
#include <QString>
#include <QStringList>

class GuardedWebEngine;

namespace WebEngineModule {
// The engine, its module loaded on the first call; null when it cannot be loaded (error() says
// why; the reason is logged once).
GuardedWebEngine* engine();
// The engine when its module is loaded already; never loads it.
GuardedWebEngine* loadedEngine();
// Why the module could not be loaded (empty while it could, or was not tried).
QString error();
// The folders searched, in order.
QStringList folders();
// The module's file name.
QString fileName();
}
