#pragma once
// What keeps a wallpaper's HTML overlay local and inert: the sanitiser that strips remote and
// script-bearing constructs, the overlay document that wraps the text, its content security
// policy, the interactive-marker test and the click script of the "widget" channel.
// Needs no window and nothing of the application but Qt (and the sanitiser of Platform/Web), so
// the screen-saver module compiles this file into its own program.
#include <QString>

namespace ContentGuardrails {

// The overlay sanitiser: HtmlSanitizer::sanitize (seven removals, linear in the text's length,
// never fails).
QString sanitizeHTML(const QString& html);

// The policy placed in every overlay document's Content-Security-Policy meta tag.
QString contentSecurityPolicy();

// True when the overlay, trimmed, carries one of the case-sensitive markers "data-interactive",
// "data-widget" or "<!-- interactive": such an overlay receives pointer input.
bool isInteractiveOverlay(const QString& overlayText);

// True when the overlay is absent in effect: empty once white space and line breaks are trimmed.
bool isBlankOverlay(const QString& overlayText);

// Which of the engine's two document layouts: the one a start builds, or the one the window
// rebuild after a display change builds (same lines, other indentation).
enum class OverlayDocumentLayout { Start, Rebuild };

// The full overlay document around sanitizeHTML(overlayText) (the text is sanitised here, in both
// layouts): transparent page, the security policy, pointer events "auto" when interactive, else
// "none".
QString overlayDocument(const QString& overlayText, bool interactive,
                        OverlayDocumentLayout layout = OverlayDocumentLayout::Start);

// The script run at document end in the overlay's main frame: every click posts
// {type:'click', id, tag, x, y} to the "widget" message channel.
QString widgetClickScript();
}
