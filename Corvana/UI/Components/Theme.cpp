/*
 * Builds fonts and plain-text labels for the screens and installs the application-wide dark look.
 * font and label start from the application font, or the system fixed font, and apply size, weight
 * and colour over it. literal prepares text for widgets that guess at markup. applyDarkAppearance
 * sets the Fusion style and one application palette.
 */
#include "Theme.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QPalette>
#include <QStyleFactory>
#include <QTextDocument>

namespace AppTheme {
QFont font(double pointSize, QFont::Weight weight, bool monospaced)
{
    // Size and weight are set after the base font is picked, so they replace whatever the
    // application or system font carried.
    QFont f = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QApplication::font();
    f.setPointSizeF(pointSize);
    f.setWeight(weight);
    return f;
}

QLabel* label(const QString& text, const QFont& font, const QColor& color, QWidget* parent, Qt::Alignment alignment)
{
    auto* l = new QLabel(parent);
    // The plain-text format is set before the text itself, so the label never parses it as rich
    // text.
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setFont(font);
    l->setAlignment(alignment);
    QPalette palette = l->palette();
    // Only WindowText changes; the rest of the palette stays the one the label inherited.
    palette.setColor(QPalette::WindowText, color);
    l->setPalette(palette);
    return l;
}

QString literal(const QString& text)
{
    // Empty text, or text Qt would not take for markup such as "50% done", passes through
    // unchanged. Text like "<b>x</b>" becomes "&lt;b&gt;x&lt;/b&gt;" inside the paragraph.
    if (text.isEmpty() || !Qt::mightBeRichText(text))
        return text;
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

void applyDarkAppearance(QApplication& app)
{
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x1C, 0x1C, 0x1E));
    p.setColor(QPalette::WindowText, Qt::white);
    p.setColor(QPalette::Base, QColor(0x2C, 0x2C, 0x2E));
    p.setColor(QPalette::AlternateBase, QColor(0x3A, 0x3A, 0x3C));
    p.setColor(QPalette::ToolTipBase, QColor(0x2C, 0x2C, 0x2E));
    p.setColor(QPalette::ToolTipText, Qt::white);
    p.setColor(QPalette::Text, Qt::white);
    p.setColor(QPalette::PlaceholderText, white(0.4));
    p.setColor(QPalette::Button, QColor(0x2C, 0x2C, 0x2E));
    p.setColor(QPalette::ButtonText, Qt::white);
    p.setColor(QPalette::BrightText, Qt::red);
    p.setColor(QPalette::Link, accent());
    p.setColor(QPalette::Highlight, accent());
    p.setColor(QPalette::HighlightedText, Qt::white);
    // The shades Qt's own widgets draw bevels, grooves and frames with (scroll bars, drop-downs,
    // spin boxes, the file dialog): dark too, or they come from the light default.
    p.setColor(QPalette::Light, QColor(0x48, 0x48, 0x4A));
    p.setColor(QPalette::Midlight, QColor(0x3A, 0x3A, 0x3C));
    p.setColor(QPalette::Mid, QColor(0x26, 0x26, 0x28));
    p.setColor(QPalette::Dark, QColor(0x12, 0x12, 0x14));
    p.setColor(QPalette::Shadow, QColor(0x00, 0x00, 0x00));
    // The disabled roles are set after the all-group colours above, which would otherwise
    // overwrite them; white(0.35) gives alpha 89.
    p.setColor(QPalette::Disabled, QPalette::Base, QColor(0x24, 0x24, 0x26));
    p.setColor(QPalette::Disabled, QPalette::Button, QColor(0x24, 0x24, 0x26));
    p.setColor(QPalette::Disabled, QPalette::Text, white(0.35));
    p.setColor(QPalette::Disabled, QPalette::WindowText, white(0.35));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, white(0.35));
    app.setPalette(p);
}
}
