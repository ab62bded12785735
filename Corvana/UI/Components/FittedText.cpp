/*
 * Splits a caption into at most maxLines lines for a given width. Each newline-separated paragraph
 * is wrapped with its own QTextLayout, and the lines are collected in order. When the last allowed
 * line is reached, all remaining text is put on that one line, elided at the right.
 */
#include "UI/Components/FittedText.h"

#include <QFontMetricsF>
#include <QTextLayout>
#include <QTextOption>

FittedText FittedText::fit(const QString& text, const QFont& font, qreal width, int maxLines)
{
    FittedText fitted;
    // Empty text or maxLines below 1 gives no lines and elided left false.
    if (text.isEmpty() || maxLines < 1)
        return fitted;
    const QFontMetricsF metrics(font);
    QTextOption option;
    // Breaks at word boundaries, and inside a word only when that word alone is wider than the
    // line.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    const QStringList paragraphs = text.split(QLatin1Char('\n'));
    for (qsizetype p = 0; p < paragraphs.size(); ++p) {
        const QString& paragraph = paragraphs.at(p);
        QTextLayout layout(paragraph, font);
        layout.setTextOption(option);
        layout.beginLayout();
        while (true) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(width);
            // On the last allowed line, the rest of this paragraph and all later paragraphs are
            // joined with spaces and elided. Example: with maxLines 2 and paragraphs "a", "b",
            // "c", the lines are "a" and "b c".
            if (fitted.lines.size() == maxLines - 1) {
                // The last line takes the rest, elided when it is too long.
                QStringList rest{paragraph.mid(line.textStart())};
                rest += paragraphs.mid(p + 1);
                const QString all = rest.join(QLatin1Char(' '));
                const QString shown = metrics.elidedText(all, Qt::ElideRight, width);
                fitted.elided = shown != all;
                fitted.lines.append(shown);
                layout.endLayout();
                return fitted;
            }
            QString piece = paragraph.mid(line.textStart(), line.textLength());
            // Trailing spaces left at the wrap point are removed, so they do not count toward the
            // line's text.
            while (piece.endsWith(QLatin1Char(' ')))
                piece.chop(1);
            fitted.lines.append(piece);
        }
        layout.endLayout();
    }
    return fitted;
}
