#include "Platform/Web/GuardedWebView.h"
#include "Utilities/ContentGuardrails.h"
#include "support/WebPageScript.h"

#include <QSignalSpy>
#include <QTest>
#include <QVariantMap>
#include <QWebEnginePage>
#include <gtest/gtest.h>

namespace {
QVariant evaluate(GuardedWebView& view, const QString& script) { return runPageScript(view, script, 10000); }

TEST(GuardedWebViewTest, WidgetChannelReceivesClicksWhileWindowsAndDialogsAreRefused)
{
    GuardedWebView view;
    view.resize(320, 200);
    view.enableWidgetChannel();
    view.addDocumentEndScript(ContentGuardrails::widgetClickScript());
    QSignalSpy messages(&view, &GuardedWebView::widgetMessage);
    QSignalSpy loaded(&view, &QWebEngineView::loadFinished);
    // The page opens a window and raises an alert before it marks itself done: neither may stop it.
    view.loadDocument(ContentGuardrails::overlayDocument(
        QStringLiteral("<button id=\"go\">Go</button><script>window.opened = window.open('about:blank');"
                       "alert('hello'); confirm('sure?'); document.title = 'done';</script>"),
        true));
    view.show();
    ASSERT_TRUE(loaded.wait(30000));
    EXPECT_TRUE(loaded.first().first().toBool());
    EXPECT_EQ(evaluate(view, QStringLiteral("document.title")).toString(), QStringLiteral("done"));
    EXPECT_EQ(evaluate(view, QStringLiteral("window.opened === null")).toBool(), true);

    evaluate(view, QStringLiteral("document.getElementById('go').click(); true"));
    ASSERT_TRUE(messages.count() > 0 || messages.wait(10000));
    const QVariantMap body = messages.first().first().toMap();
    EXPECT_EQ(body.value(QStringLiteral("type")).toString(), QStringLiteral("click"));
    EXPECT_EQ(body.value(QStringLiteral("id")).toString(), QStringLiteral("go"));
    EXPECT_EQ(body.value(QStringLiteral("tag")).toString(), QStringLiteral("BUTTON"));
}

TEST(GuardedWebViewTest, LargeDocumentsComeFromTheOwnSchemeAndStillRun)
{
    GuardedWebView view;
    view.resize(200, 100);
    QSignalSpy loaded(&view, &QWebEngineView::loadFinished);
    QSignalSpy blocked(&view, &GuardedWebView::navigationBlocked);
    const QString filler = QStringLiteral("<!--") + QString(3 * 1024 * 1024, QLatin1Char('x')) + QStringLiteral("-->");
    view.loadDocument(ContentGuardrails::overlayDocument(
        filler + QStringLiteral("<p id=\"end\">end</p><script>document.title='big';</script>"), false));
    EXPECT_TRUE(view.lastDocumentServedFromScheme());
    ASSERT_TRUE(loaded.wait(30000));
    EXPECT_TRUE(loaded.first().first().toBool());
    EXPECT_EQ(evaluate(view, QStringLiteral("document.title")).toString(), QStringLiteral("big"));
    EXPECT_EQ(blocked.count(), 0);

    // A link out of the page is refused and reported; the page stays.
    evaluate(view, QStringLiteral("location.href = 'https://example.test/'; true"));
    ASSERT_TRUE(blocked.count() > 0 || blocked.wait(10000));
    EXPECT_EQ(blocked.first().first().toUrl(), QUrl(QStringLiteral("https://example.test/")));
    EXPECT_EQ(evaluate(view, QStringLiteral("document.getElementById('end').textContent")).toString(), QStringLiteral("end"));

    // A small document loads inline again.
    view.loadDocument(QStringLiteral("<p>small</p>"));
    EXPECT_FALSE(view.lastDocumentServedFromScheme());
}
}
