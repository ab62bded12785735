#pragma once
#include "Platform/Web/GuardedWebView.h"

#include <QElapsedTimer>
#include <QTest>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <gtest/gtest.h>

// The engine's own view behind `view`: a GuardedWebView's, or `view` itself when it is one.
inline QWebEngineView* engineViewOf(QWidget& view)
{
    if (auto* guarded = qobject_cast<GuardedWebView*>(&view))
        return qobject_cast<QWebEngineView*>(guarded->engineView());
    return qobject_cast<QWebEngineView*>(&view);
}

// Runs `script` in the view's page and returns its result, running the event loop meanwhile.
inline QVariant runPageScript(QWidget& view, const QString& script, int timeoutMs = 20000)
{
    QVariant result;
    bool done = false;
    QWebEngineView* engine = engineViewOf(view);
    if (!engine) {
        ADD_FAILURE() << "no web engine view";
        return result;
    }
    engine->page()->runJavaScript(script, [&](const QVariant& value) {
        result = value;
        done = true;
    });
    QElapsedTimer clock;
    clock.start();
    while (!done && clock.elapsed() < timeoutMs)
        QTest::qWait(20);
    EXPECT_TRUE(done) << "script did not finish: " << script.toStdString();
    return result;
}
