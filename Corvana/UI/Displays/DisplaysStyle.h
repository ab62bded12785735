#pragma once
#include <QColor>
#include <QFont>
#include <QLabel>

// What the Displays tab and its picker use beside the shared theme: the system's purple (videos)
// and blue (the fallback picture) of the dark appearance, and plain coloured labels.
namespace DisplaysStyle {
inline QColor purple(double opacity) { return QColor(0xBF, 0x5A, 0xF2, qRound(255 * opacity)); }
inline QColor blue(double opacity) { return QColor(0x0A, 0x84, 0xFF, qRound(255 * opacity)); }

inline QLabel* label(const QString& text, const QFont& font, const QColor& color, QWidget* parent,
                     Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter)
{
    auto* l = new QLabel(text, parent);
    l->setFont(font);
    l->setAlignment(alignment);
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText, color);
    l->setPalette(palette);
    return l;
}
}
