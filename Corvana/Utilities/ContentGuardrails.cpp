/*
 * Builds the strings the overlay web view loads: the overlay HTML wrapped in a fixed transparent
 * document, the content security policy for that document's meta tag, and the click-reporting
 * script. overlayDocument calls sanitizeHTML and contentSecurityPolicy itself, so callers pass the
 * raw overlay text. The interactive flag, which callers can take from isInteractiveOverlay, sets
 * the document's pointer-events rules. Nothing is kept between calls; each function builds a new
 * string.
 */
#include "ContentGuardrails.h"

#include "Platform/Web/HtmlSanitizer.h"

#include <QStringList>
#include <QStringView>

namespace {
// Turns the interactive flag into the CSS pointer-events value written into both #root rules of
// the overlay document.
QString pointerEvents(bool interactive) { return interactive ? QStringLiteral("auto") : QStringLiteral("none"); }
}

namespace ContentGuardrails {

QString sanitizeHTML(const QString& html) { return HtmlSanitizer::sanitize(html); }

QString contentSecurityPolicy()
{
    // The policy allows no network connections, frames, form submissions or base URL. Images and
    // media may come only from the page's own origin, data: or blob:, and fonts from the origin or
    // data:. Inline styles and inline scripts are allowed.
    return QStringLiteral(
        "default-src 'none'; img-src 'self' data: blob:; media-src 'self' data: blob:; style-src 'self' "
        "'unsafe-inline'; script-src 'self' 'unsafe-inline' 'unsafe-hashes'; connect-src 'none'; frame-src 'none'; "
        "font-src 'self' data:; base-uri 'none'; form-action 'none'");
}

bool isInteractiveOverlay(const QString& overlayText)
{
    const QString trimmed = overlayText.trimmed();
    // A marker counts wherever it appears, not only as an attribute, so plain text or a comment
    // that holds "data-widget" also makes the overlay interactive.
    for (const char* marker : {"data-interactive", "data-widget", "<!-- interactive"})
        if (trimmed.contains(QLatin1String(marker), Qt::CaseSensitive))
            return true;
    return false;
}

bool isBlankOverlay(const QString& overlayText) { return overlayText.trimmed().isEmpty(); }

QString overlayDocument(const QString& overlayText, bool interactive, OverlayDocumentLayout layout)
{
    // The layouts differ only in indentation: Start puts 2, 4 and 2 spaces before the style, rule
    // and root lines, and Rebuild puts 3, 5 and 1.
    const bool rebuild = layout == OverlayDocumentLayout::Rebuild;
    const QString styleIndent = rebuild ? QStringLiteral("   ") : QStringLiteral("  ");
    const QString ruleIndent = rebuild ? QStringLiteral("     ") : QStringLiteral("    ");
    const QString rootIndent = rebuild ? QStringLiteral(" ") : QStringLiteral("  ");
    // The same value goes to #root and to every element inside it, the second with !important so
    // inner styles cannot override it.
    const QString p = pointerEvents(interactive);
    const QStringList lines = {
        QStringLiteral("<!doctype html>"),
        QStringLiteral("<html>"),
        QStringLiteral("<head>"),
        QStringLiteral("  <meta charset=\"utf-8\" />"),
        QStringLiteral("  <meta http-equiv=\"Content-Security-Policy\" content=\"") + contentSecurityPolicy()
            + QStringLiteral("\" />"),
        QStringLiteral("  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\" />"),
        styleIndent + QStringLiteral("<style>"),
        ruleIndent + QStringLiteral("html,body{background:transparent!important;margin:0;padding:0;overflow:hidden}"),
        ruleIndent + QStringLiteral("#root{position:fixed;inset:0;pointer-events:") + p + QStringLiteral(";z-index:1}"),
        ruleIndent + QStringLiteral("#root *{pointer-events:") + p + QStringLiteral("!important}"),
        styleIndent + QStringLiteral("</style>"),
        QStringLiteral("</head>"),
        QStringLiteral("<body>"),
        rootIndent + QStringLiteral("<div id=\"root\">") + sanitizeHTML(overlayText) + QStringLiteral("</div>"),
        QStringLiteral("</body>"),
        QStringLiteral("</html>"),
    };
    // The lines are joined with single line breaks, with none after the last.
    return lines.join(QLatin1Char('\n'));
}

QString widgetClickScript()
{
    // The script does nothing when the page has no webkit "widget" message handler. The listener
    // runs in the capture phase (third argument true). A missing target id or tag is sent as ''
    // and a missing coordinate as 0. Errors in setup or in posting are swallowed.
    const QStringList lines = {
        QStringLiteral("(function(){"),
        QStringLiteral("  try{"),
        QStringLiteral("    var h = (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.widget);"),
        QStringLiteral("    if(!h) return;"),
        QStringLiteral("    document.addEventListener('click', function(ev){"),
        QStringLiteral("      try{ h.postMessage({type:'click', id: ev.target && ev.target.id ? ev.target.id : '', tag: "
                       "(ev.target && ev.target.tagName) ? ev.target.tagName : '', x: ev.clientX||0, y: ev.clientY||0}); "
                       "}catch(e){}"),
        QStringLiteral("    }, true);"),
        QStringLiteral("  }catch(e){}"),
        QStringLiteral("})();"),
    };
    return lines.join(QLatin1Char('\n'));
}
}
