#pragma once
#include <QElapsedTimer>
#include <QTest>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <gtest/gtest.h>

// Runs `script` in the view's page and returns its result, running the event loop meanwhile.
inline QVariant runPageScript(QWebEngineView& view, const QString& script, int timeoutMs = 20000)
{
    QVariant result;
    bool done = false;
    view.page()->runJavaScript(script, [&](const QVariant& value) {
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
