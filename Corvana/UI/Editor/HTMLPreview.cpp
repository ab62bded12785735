/*
 * Shows a web snippet wrapped in a fixed page head and tail in a non-interactive, transparent
 * view. The view takes no mouse, focus or context menu. Each load stores a SHA-256 key of the
 * snippet, which lets setHtml skip text that is already shown, and it counts loads in m_loads.
 */
#include "UI/Editor/HTMLPreview.h"

#include "Utilities/ApplicationSupport.h"

#include <QCryptographicHash>

HTMLPreview::HTMLPreview(const QString& html, QWidget* parent) : GuardedWebView(Profile::SharedPreview, parent)
{
    setObjectName(QStringLiteral("HTMLPreview"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setContextMenuPolicy(Qt::NoContextMenu);
    const std::optional<QUrl> base = applicationSupportBaseURL();
    setAllowedBaseUrl(base);
    load(html);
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
    // Hex of the SHA-256 digest of the UTF-8 bytes, so two texts share a key only if their hashes
    // match.
    return QString::fromLatin1(QCryptographicHash::hash(html.toUtf8(), QCryptographicHash::Sha256).toHex());
}

void HTMLPreview::setHtml(const QString& html)
{
    // The constructor always loads, so m_lastKey is set before the first call here.
    if (m_lastKey == key(html))
        return;
    load(html);
}

void HTMLPreview::load(const QString& html)
{
    // When there is no base folder, baseUrl stays empty and the page loads with no base.
    const std::optional<QUrl> base = applicationSupportBaseURL();
    QUrl baseUrl;
    if (base) {
        baseUrl = *base;
        // A folder address ends in a slash, so relative references resolve inside it.
        if (!baseUrl.path().endsWith(QLatin1Char('/')))
            baseUrl.setPath(baseUrl.path() + QLatin1Char('/'));
    }
    loadDocument(page(html), baseUrl);
    // The key is stored only after loadDocument, and from the snippet rather than the whole page.
    m_lastKey = key(html);
    ++m_loads;
}
