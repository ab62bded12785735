#pragma once
#include <QLocale>
#include <QString>

// Text matching as a person reading the screen expects it.
namespace TextSearch {
// Whether `text` contains `query`, ignoring letter case by Unicode case folding (ICU), with the
// Turkic dotted and dotless i folded the locale's way. Nothing is trimmed: " " is a real query. An
// empty query is contained in every text.
bool containsIgnoringCase(const QString& text, const QString& query, const QLocale& locale = QLocale());
// The case-folded form the test above compares.
QString caseFolded(const QString& text, const QLocale& locale = QLocale());
}
