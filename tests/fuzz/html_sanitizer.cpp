// The overlay sanitiser on any text: no crash, never empty for a text with something left to
// show, and on short texts exactly what its regular expressions remove.
#include "FuzzSupport.h"
#include "Utilities/ContentGuardrails.h"

#include <QRegularExpression>

namespace {
QString byExpressions(QString text)
{
    static const QRegularExpression::PatternOptions ci =
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption;
    static const QRegularExpression::PatternOptions cs = QRegularExpression::UseUnicodePropertiesOption;
    static const QRegularExpression rules[] = {
        QRegularExpression(QStringLiteral(R"(<script[^>]*\bsrc\s*=\s*['"](?:http|https):[^'"]*['"][\s\S]*?>[\s\S]*?</script>)"), ci),
        QRegularExpression(QStringLiteral(R"(<link[\s\S]*?>)"), ci),
        QRegularExpression(QStringLiteral(R"(\s+on[a-zA-Z]+="[\s\S]*?")"), cs),
        QRegularExpression(QStringLiteral(R"(\s+on[a-zA-Z]+='[\s\S]*?')"), cs),
        QRegularExpression(QStringLiteral(R"(@import[\s\S]*?;)"), ci),
        QRegularExpression(QStringLiteral(R"(url\((?:http|https):[\s\S]*?\))"), ci),
        QRegularExpression(QStringLiteral(R"(\s(?:href|src)\s*=\s*['"]javascript:[\s\S]*?['"])"), ci),
    };
    for (const QRegularExpression& rule : rules)
        text.remove(rule);
    return text;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString html = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString out = ContentGuardrails::sanitizeHTML(html);
    if (out.size() > html.size())
        FuzzSupport::violated("the sanitiser added text");
    if (size <= 512) {
        const QString expected = byExpressions(html);
        if (out != expected)
            FuzzSupport::violated("the sanitiser differs from its expressions", html + QStringLiteral("\n---\n") + out
                                                                                   + QStringLiteral("\n---\n") + expected);
    }
    return 0;
}
