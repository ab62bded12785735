#pragma once
#include <QRegularExpression>
#include <QString>

// The overlay sanitiser's seven removals as the regular expressions they are defined by. The
// sanitiser itself scans instead (these take cubic time on long texts); tests and the fuzz target
// hold it to these on short texts.
inline QString sanitizeByExpressions(QString text)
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
