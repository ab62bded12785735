/*
 * Builds the preview web view and the small HTML pages it shows. A media address passes two gates.
 * checkMediaAddress resolves the host and refuses local-network addresses unless the marketplace
 * rule allows them, then allowMedia registers that one address with the view. The page builders
 * embed the address through pageAddress, next to a Content-Security-Policy meta tag. Overlay pages
 * put sanitised HTML on a fixed-size stage that an inline script scales to the window, and
 * stageResizeScript changes that stage's size on a page already loaded.
 */
#include "MarketplacePreviewPages.h"

#include "Platform/Http/HttpTypes.h"
#include "Platform/Web/GuardedWebView.h"
#include "Services/MarketplaceService.h"
#include "Utilities/ContentGuardrails.h"

#include <QHostInfo>
#include <algorithm>
#include <cmath>

namespace MarketplacePreviewPages {
namespace {
// Stricter than a scheme check alone: a valid http(s) URL with an empty host is refused too.
bool isWeb(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// Wraps the preview policy for `media` in a meta tag; the overlay page passes an empty list.
QString policyMeta(const QList<QUrl>& media)
{
    return QStringLiteral("<meta http-equiv='Content-Security-Policy' content=\"")
        + GuardedWebView::previewContentSecurityPolicy(media) + QStringLiteral("\"/>");
}

// whole rounds and truncated drops the fraction: 1919.6 gives 1920 and 1919 respectively, so a
// page built with one and resized with the other can differ by a pixel.
QString whole(double v) { return QString::number(qint64(std::llround(v))); }
QString truncated(double v) { return QString::number(qint64(std::trunc(v))); }
}

GuardedWebView* makePreviewView(QWidget* parent)
{
    // Ignores mouse input and focus so events reach the widgets beneath. It takes the parent's
    // rect once and is not resized with it here; `parent` must not be null.
    auto* view = new GuardedWebView(GuardedWebView::Profile::SharedPreview, parent);
    view->setAttribute(Qt::WA_TransparentForMouseEvents);
    view->setFocusPolicy(Qt::NoFocus);
    view->setGeometry(parent->rect());
    return view;
}

void checkMediaAddress(const QUrl& url, QObject* context, std::function<void(bool allowed)> done)
{
    // A refused address is answered through a queued call, so done never runs inside this call,
    // just as on the lookup path.
    if (!isWeb(url)) {
        QMetaObject::invokeMethod(context, [done = std::move(done)] { done(false); }, Qt::QueuedConnection);
        return;
    }
    QHostInfo::lookupHost(url.host(), context, [url, done = std::move(done)](const QHostInfo& info) {
        const QList<QHostAddress> addresses = info.addresses();
        // A failed lookup or a host with no addresses counts as not allowed.
        if (info.error() != QHostInfo::NoError || addresses.isEmpty()) {
            done(false);
            return;
        }
        // One local address among several is enough: a host resolving to both a public and a
        // private address is refused unless mayReachLocalNetwork allows the URL.
        const bool local = std::any_of(addresses.begin(), addresses.end(), [](const QHostAddress& a) { return Http::isLocalAddress(a); });
        done(!local || MarketplaceService::mayReachLocalNetwork(url));
    });
}

void allowMedia(GuardedWebView* view, const QUrl& url)
{
    // Hands the view the same rule function that checkMediaAddress used, together with the single
    // address.
    view->setAllowedMediaUrls({url}, &MarketplaceService::mayReachLocalNetwork);
}

QString htmlEscape(const QString& text)
{
    // The reserve is a lower bound; each of the five characters grows the output, e.g. "a<b"
    // becomes "a&lt;b".
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QStringLiteral("&amp;"); break;
        case '<': out += QStringLiteral("&lt;"); break;
        case '>': out += QStringLiteral("&gt;"); break;
        case '"': out += QStringLiteral("&quot;"); break;
        case '\'': out += QStringLiteral("&#39;"); break;
        default: out += c;
        }
    }
    return out;
}

QString pageAddress(const QUrl& url)
{
    if (!isWeb(url))
        return {};
    // The fragment is dropped and the URL fully encoded before escaping, and the escaping keeps
    // quotes from ending the single-quoted src attribute.
    return htmlEscape(QString::fromLatin1(url.adjusted(QUrl::RemoveFragment).toEncoded()));
}

QString overlayStagePage(const QString& overlayHTML, double width, double height)
{
    // The rounded size goes into the stage's CSS and into the script. The script scales by the
    // smaller of the two ratios and centres the stage: a 1920x1080 stage in a 960x720 window gets
    // s = 0.5, x = 0 and y = (720 - 540) / 2 = 90.
    const QString W = whole(width), H = whole(height);
    return QStringLiteral("<!doctype html><html><head><meta charset='utf-8'/>") + policyMeta({})
        + QStringLiteral("<style>html,body{margin:0;padding:0;overflow:hidden;background:transparent!important}"
                         "#stage{position:absolute;left:0;top:0;transform-origin:0 0;pointer-events:none;width:")
        + W + QStringLiteral("px;height:") + H
        + QStringLiteral("px;background:transparent!important}#fit{position:absolute;inset:0;}</style></head><body>"
                         "<div id='fit'><div id='stage'>")
        + ContentGuardrails::sanitizeHTML(overlayHTML)
        + QStringLiteral("</div></div><script>(function(){function fit(){var w=window.innerWidth,h=window.innerHeight;var sx=w/")
        + W + QStringLiteral(", sy=h/") + H + QStringLiteral(";var s=Math.min(sx,sy);var x=(w-") + W
        + QStringLiteral("*s)/2;var y=(h-") + H
        + QStringLiteral("*s)/2;var st=document.getElementById('stage');st.style.transform='translate('+x+'px,'+y+'px) "
                         "scale('+s+')';}window.addEventListener('resize',fit);fit();})();</script></body></html>");
}

QString stageResizeScript(double width, double height)
{
    // Expects a page built by overlayStagePage, whose stage has the id 'stage', and runs fit once
    // with the new W x H.
    const QString W = truncated(width), H = truncated(height);
    return QStringLiteral("(function(){var st=document.getElementById('stage');if(st){st.style.width='") + W
        + QStringLiteral("px';st.style.height='") + H
        + QStringLiteral("px';}function fit(){var w=window.innerWidth,h=window.innerHeight;var sx=w/") + W
        + QStringLiteral(", sy=h/") + H + QStringLiteral(";var s=Math.min(sx,sy);var x=(w-") + W
        + QStringLiteral("*s)/2;var y=(h-") + H
        + QStringLiteral("*s)/2;st.style.transform='translate('+x+'px,'+y+'px) scale('+s+')';} fit();})()");
}

QString webVideoPage(const QUrl& url)
{
    // A non-http(s) address leaves src empty, so the page then has no video source.
    return QStringLiteral("<!doctype html><html><head><meta charset='utf-8'/>") + policyMeta({url})
        + QStringLiteral("<style>html,body{margin:0;padding:0;background:transparent;overflow:hidden}"
                         "video{width:100%;height:100%;object-fit:contain}</style></head><body>"
                         "<video autoplay muted loop playsinline preload='auto' src='")
        + pageAddress(url) + QStringLiteral("'></video></body></html>");
}

QString gifPage(const QUrl& url)
{
    // The image stays invisible until it loads. A load error sets document.title to
    // gifErrorMarker, which the host can watch for through the page title.
    return QStringLiteral("<!doctype html>\n<html>\n<head>\n<meta charset='utf-8'/>\n") + policyMeta({url})
        + QStringLiteral("\n<style>\n"
                         "html, body { margin: 0; padding: 0; background: transparent; overflow: hidden; width: 100%; height: 100%; }\n"
                         "img { width: 100%; height: 100%; object-fit: cover; opacity: 0; transition: opacity 0.2s ease-in; }\n"
                         "img.loaded { opacity: 1; }\n"
                         "</style>\n</head>\n<body>\n<img id='gif' src='")
        + pageAddress(url)
        + QStringLiteral("'/>\n<script>\n(function(){\n  var img = document.getElementById('gif');\n"
                         "  img.addEventListener('load', function(){ img.classList.add('loaded'); });\n"
                         "  img.addEventListener('error', function(){ document.title = '")
        + gifErrorMarker + QStringLiteral("'; });\n})();\n</script>\n</body>\n</html>");
}

}
