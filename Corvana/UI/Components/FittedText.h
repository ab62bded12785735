#pragma once
#include <QFont>
#include <QString>
#include <QStringList>

// A caption fitted into a box: each line break of the text starts a line, longer lines are broken
// at spaces (inside a word only when one word is wider than the box), at most `maxLines` lines in
// all, the last one elided when the rest does not fit. A caption that had to be elided shows its
// whole text as a tooltip.
struct FittedText {
    QStringList lines;
    bool elided = false;

    static FittedText fit(const QString& text, const QFont& font, qreal width, int maxLines);
};
