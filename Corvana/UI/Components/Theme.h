#pragma once
#include <QColor>
#include <QFont>

class QApplication;
class QLabel;
class QWidget;
class QString;

// The fixed palette of the dark panels (add-wallpaper sheet, marketplace placeholders, editor widgets).
namespace RizodiTheme {
inline QColor background() { return Qt::black; }
inline QColor surface() { return QColor(255, 255, 255, qRound(255 * 0.05)); }
inline QColor surfaceHighlight() { return QColor(255, 255, 255, qRound(255 * 0.20)); }
inline QColor stroke() { return QColor(255, 255, 255, qRound(255 * 0.10)); }
inline QColor textPrimary() { return Qt::white; }
inline QColor textSecondary() { return QColor(255, 255, 255, qRound(255 * 0.60)); }
}

// Colours, fonts and the application-wide dark look shared by every screen.
namespace AppTheme {
// The system accent colour of the dark appearance.
inline QColor accent() { return QColor(0x0A, 0x84, 0xFF); }
// White (or black) at an opacity from 0 to 1.
inline QColor white(double opacity) { return QColor(255, 255, 255, qRound(255 * opacity)); }
inline QColor black(double opacity) { return QColor(0, 0, 0, qRound(255 * opacity)); }
inline QColor green() { return QColor(0x30, 0xD1, 0x58); }
// The secondary button fill and text: the system's control and primary label colours.
inline QColor controlFill() { return QColor(0x3A, 0x3A, 0x3C); }
inline QColor primaryLabel() { return Qt::white; }

// The system font at a point size and weight ("13 pt medium").
QFont font(double pointSize, QFont::Weight weight = QFont::Normal, bool monospaced = false);

// A label of one font and text colour. Its text is shown as plain text, whatever it holds: titles,
// tags, file names and server messages never turn into markup (nor load pictures).
QLabel* label(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr,
              Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter);

// `text` in a form that places which guess at markup (tooltips, a message box's informative text)
// show literally: unchanged when it cannot be taken for markup, else escaped inside a paragraph
// that keeps its spaces and line breaks.
QString literal(const QString& text);

// Switches the whole application to the dark appearance (Fusion style, dark palette).
void applyDarkAppearance(QApplication& app);
}
