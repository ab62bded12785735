#include "ContentGuardrails.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <QByteArray>
#include <QStringList>
#include <array>
#include <memory>
#include <optional>

namespace {

struct Pattern {
    const char* source;
    bool caseInsensitive;
};

// The removals in their order. "[\x{0}-\x{10FFFF}]" is "any character": the overlay text is
// matched as UTF-8 here, so the range covers every code point.
const std::array<Pattern, 7> kPatterns = {{
    {R"(<script[^>]*\bsrc\s*=\s*['\"](?:http|https):[^'\"]*['\"][\s\S]*?>[\s\S]*?</script>)", true},
    {R"(<link[\s\S]*?>)", true},
    {R"(\s+on[a-zA-Z]+=\"[\s\S]*?\")", false},
    {R"(\s+on[a-zA-Z]+='[\s\S]*?')", false},
    {R"(@import[\s\S]*?;)", true},
    {R"(url\((?:http|https):[\x{0}-\x{10FFFF}]*?\))", true},
    {R"(\s(?:href|src)\s*=\s*['\"]javascript:[\s\S]*?['\"])", true},
}};

struct CodeDeleter {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
using CodePtr = std::unique_ptr<pcre2_code, CodeDeleter>;

// Compiled once; compiled patterns are read-only and shared between threads.
const std::array<CodePtr, 7>& compiledPatterns()
{
    static const std::array<CodePtr, 7> compiled = [] {
        std::array<CodePtr, 7> out;
        for (size_t i = 0; i < kPatterns.size(); ++i) {
            int errorCode = 0;
            PCRE2_SIZE errorOffset = 0;
            uint32_t options = PCRE2_UTF | PCRE2_UCP;
            if (kPatterns[i].caseInsensitive)
                options |= PCRE2_CASELESS;
            pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kPatterns[i].source), PCRE2_ZERO_TERMINATED,
                                             options, &errorCode, &errorOffset, nullptr);
            if (code)
                pcre2_jit_compile(code, PCRE2_JIT_COMPLETE); // a failed JIT falls back to the interpreter
            out[i].reset(code);
        }
        return out;
    }();
    return compiled;
}

// Every match of `code` removed; nothing when the engine fails.
std::optional<QByteArray> removeAll(const pcre2_code* code, const QByteArray& input)
{
    if (!code)
        return std::nullopt;
    std::unique_ptr<pcre2_match_context, decltype(&pcre2_match_context_free)> context(pcre2_match_context_create(nullptr),
                                                                                       &pcre2_match_context_free);
    std::unique_ptr<pcre2_jit_stack, decltype(&pcre2_jit_stack_free)> stack(
        pcre2_jit_stack_create(64 * 1024, 16 * 1024 * 1024, nullptr), &pcre2_jit_stack_free);
    if (context && stack)
        pcre2_jit_stack_assign(context.get(), nullptr, stack.get());

    // Removing only shortens the text, so the input's size is always room enough.
    QByteArray output(input.size() + 1, Qt::Uninitialized);
    PCRE2_SIZE outputLength = PCRE2_SIZE(output.size());
    const int rc = pcre2_substitute(code, reinterpret_cast<PCRE2_SPTR>(input.constData()), PCRE2_SIZE(input.size()), 0,
                                    PCRE2_SUBSTITUTE_GLOBAL | PCRE2_NO_UTF_CHECK, nullptr, context.get(),
                                    reinterpret_cast<PCRE2_SPTR>(""), 0,
                                    reinterpret_cast<PCRE2_UCHAR*>(output.data()), &outputLength);
    if (rc < 0)
        return std::nullopt;
    output.truncate(qsizetype(outputLength));
    return output;
}

QString pointerEvents(bool interactive) { return interactive ? QStringLiteral("auto") : QStringLiteral("none"); }
}

namespace ContentGuardrails {

QString sanitizeHTML(const QString& html)
{
    // QString::toUtf8 replaces lone surrogates, so the bytes are always valid UTF-8.
    QByteArray text = html.toUtf8();
    for (const CodePtr& code : compiledPatterns()) {
        std::optional<QByteArray> next = removeAll(code.get(), text);
        if (!next)
            return QString();
        text = std::move(*next);
    }
    return QString::fromUtf8(text);
}

QString contentSecurityPolicy()
{
    return QStringLiteral(
        "default-src 'none'; img-src 'self' data: blob:; media-src 'self' data: blob:; style-src 'self' "
        "'unsafe-inline'; script-src 'self' 'unsafe-inline' 'unsafe-hashes'; connect-src 'none'; frame-src 'none'; "
        "font-src 'self' data:; base-uri 'none'; form-action 'none'");
}

bool isInteractiveOverlay(const QString& overlayText)
{
    const QString trimmed = overlayText.trimmed();
    for (const char* marker : {"data-interactive", "data-widget", "<!-- interactive"})
        if (trimmed.contains(QLatin1String(marker), Qt::CaseSensitive))
            return true;
    return false;
}

bool isBlankOverlay(const QString& overlayText) { return overlayText.trimmed().isEmpty(); }

QString overlayDocument(const QString& overlayText, bool interactive, OverlayDocumentLayout layout)
{
    const bool rebuild = layout == OverlayDocumentLayout::Rebuild;
    const QString styleIndent = rebuild ? QStringLiteral("   ") : QStringLiteral("  ");
    const QString ruleIndent = rebuild ? QStringLiteral("     ") : QStringLiteral("    ");
    const QString rootIndent = rebuild ? QStringLiteral(" ") : QStringLiteral("  ");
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
    return lines.join(QLatin1Char('\n'));
}

QString widgetClickScript()
{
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
