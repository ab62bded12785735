#include "UI/Editor/HTMLPreview.h"

#include "Utilities/ApplicationSupport.h"

#include <QCryptographicHash>
#include <QWebEnginePage>
#include <algorithm>
#include <cmath>

HTMLPreview::HTMLPreview(const QString& html, QWidget* parent) : GuardedWebView(Profile::SharedPreview, parent)
{
    setObjectName(QStringLiteral("HTMLPreview"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setContextMenuPolicy(Qt::NoContextMenu);
    const std::optional<QUrl> base = applicationSupportBaseURL();
    setAllowedBaseUrl(base);
    connect(this, &QWebEngineView::loadFinished, this, [this] { applyOpacity(); });
    load(html);
}

void HTMLPreview::setLayerOpacity(double opacity)
{
    opacity = std::isfinite(opacity) ? std::clamp(opacity, 0.0, 1.0) : 1.0;
    if (opacity == m_opacity)
        return;
    m_opacity = opacity;
    applyOpacity();
}

void HTMLPreview::applyOpacity()
{
    QWebEngineView::page()->runJavaScript(QStringLiteral("document.documentElement.style.opacity = '%1';").arg(m_opacity));
}

QString HTMLPreview::pageHead()
{
    return QStringLiteral("<!doctype html>\n<html>\n<head>\n  <meta charset=\"utf-8\" />\n"
                          "  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\" />\n"
                          "  <style>html,body{margin:0;padding:0;background:transparent;overflow:hidden}</style>\n"
                          "</head>\n<body>\n");
}

QString HTMLPreview::pageTail() { return QStringLiteral("\n</body>\n</html>"); }

QString HTMLPreview::page(const QString& html) { return pageHead() + html + pageTail(); }

QString HTMLPreview::key(const QString& html)
{
    return QString::fromLatin1(QCryptographicHash::hash(html.toUtf8(), QCryptographicHash::Sha256).toHex());
}

void HTMLPreview::setHtml(const QString& html)
{
    if (m_lastKey == key(html))
        return;
    load(html);
}

void HTMLPreview::load(const QString& html)
{
    const std::optional<QUrl> base = applicationSupportBaseURL();
    QUrl baseUrl;
    if (base) {
        baseUrl = *base;
        // A folder address ends in a slash, so relative references resolve inside it.
        if (!baseUrl.path().endsWith(QLatin1Char('/')))
            baseUrl.setPath(baseUrl.path() + QLatin1Char('/'));
    }
    loadDocument(page(html), baseUrl);
    m_lastKey = key(html);
    ++m_loads;
}
