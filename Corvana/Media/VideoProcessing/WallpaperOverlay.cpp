/*
 * Builds, removes and clears the HTML overlay that sits over a wallpaper window's content view.
 * add sets up a GuardedWebView with the support folder as its allowed base, the widget channel and
 * the click script. It sends the view's navigation and load results to the overlay log and keeps
 * it sized to its parent through FillParent. Last, it loads the document that ContentGuardrails
 * builds from the overlay text. remove stops the view, detaches it and deletes it later.
 */
#include "WallpaperOverlay.h"

#include "Utilities/AppLog.h"
#include "Utilities/ApplicationSupport.h"

#include <QEvent>
#include <QWidget>

#include "Platform/Web/GuardedWebView.h"
#include "Utilities/ContentGuardrails.h"

namespace WallpaperOverlay {
namespace {
// Formats a rectangle for the log with ".0" after each number; a 1920 by 1080 rectangle at the
// origin gives "(0.0, 0.0, 1920.0, 1080.0)".
QString rectText(const QRect& r)
{
    return QStringLiteral("(%1.0, %2.0, %3.0, %4.0)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Keeps a view over the whole of its parent: its frame follows every resize of the parent at once.
class FillParent : public QObject {
public:
    // Parented to the view, so the filter is deleted with it; a view with no parent widget gets
    // neither a frame nor a filter.
    explicit FillParent(QWidget* view) : QObject(view), m_view(view)
    {
        if (QWidget* parent = view->parentWidget()) {
            view->setGeometry(parent->rect());
            parent->installEventFilter(this);
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Always returns false, so the parent and any other filters still receive the resize.
        if (event->type() == QEvent::Resize && watched == m_view->parentWidget())
            m_view->setGeometry(m_view->parentWidget()->rect());
        return false;
    }

private:
    QWidget* m_view;
};
}

QWidget* add(const QString& overlayText, bool interactive, QWidget* contentView, Layout layout)
{
    auto* view = new GuardedWebView(contentView);
    view->setObjectName(QStringLiteral("webOverlay"));
    view->setAllowedBaseUrl(applicationSupportBaseURL());
    view->enableWidgetChannel();
    view->addDocumentEndScript(ContentGuardrails::widgetClickScript());
    // A view that is not interactive takes no mouse events.
    if (!interactive)
        view->setAttribute(Qt::WA_TransparentForMouseEvents);
    QObject::connect(view, &GuardedWebView::navigationBlocked, view,
                     [](const QUrl& url) { AppLog::overlay.info("blocking navigation url=%{public}s", url.toString(QUrl::FullyEncoded)); });
    QObject::connect(view, &GuardedWebView::loadFinished, view, [view](bool ok) {
        if (ok)
            AppLog::overlay.info("overlay finished loading size=%{public}s", rectText(view->geometry()));
        else
            AppLog::overlay.error("overlay failed provisional navigation error=%{public}s", view->url().toString());
    });
    QObject::connect(view, &GuardedWebView::loadFailed, view, [](const QString& description) {
        AppLog::overlay.error("overlay failed navigation error=%{public}s", description);
    });
    // The "widget" channel's messages are read and dropped.
    QObject::connect(view, &GuardedWebView::widgetMessage, view, [](const QVariant&) {});
    // Owned by the view; it sizes the view to the content view straight away.
    new FillParent(view);

    const QString document = ContentGuardrails::overlayDocument(
        overlayText, interactive,
        layout == Layout::Start ? ContentGuardrails::OverlayDocumentLayout::Start
                                : ContentGuardrails::OverlayDocumentLayout::Rebuild);
    if (layout == Layout::Start)
        AppLog::overlay.info("loading overlay HTML size=%ld", document.size());
    else
        AppLog::overlay.info("loading overlay HTML (add) size=%ld", document.size());
    const auto base = applicationSupportBaseURL();
    // The trailing slash makes relative links resolve inside the support folder: "a.png" against
    // ".../support" would resolve to the folder above, while against ".../support/" it resolves
    // inside. With no support URL the base is empty.
    view->loadDocument(document, base ? QUrl(base->toString() + QLatin1Char('/')) : QUrl());
    view->show();
    view->raise();
    if (interactive)
        view->setFocus();
    if (layout == Layout::Start)
        AppLog::overlay.info("overlay webview added size=%{public}s", rectText(view->geometry()));
    return view;
}

void remove(QWidget* overlay)
{
    // A null overlay is a no-op.
    if (!overlay)
        return;
    if (auto* view = qobject_cast<GuardedWebView*>(overlay))
        view->stop();
    overlay->hide();
    // Detaching at once takes the view off the content view before the deferred delete runs.
    overlay->setParent(nullptr);
    overlay->deleteLater();
}

void clearWebsiteData(QWidget* overlay)
{
    if (auto* view = qobject_cast<GuardedWebView*>(overlay))
        view->clearWebsiteData();
}
}
