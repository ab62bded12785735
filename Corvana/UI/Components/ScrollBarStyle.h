/*
 * Supplies style-sheet text for thin scroll bars without a visible track, vertical and horizontal.
 */
#pragma once
#include <QString>

namespace ScrollBarStyle {
// Style-sheet rules for thin, light-on-dark vertical scroll bars (appended to a scroll area's sheet).
inline QString thinRules()
{
    // Zero-height add-line and sub-line rules remove the arrow buttons, and transparent pages
    // leave only the handle visible.
    return QStringLiteral("QScrollBar:vertical{background:transparent;width:10px;margin:2px;}"
                          "QScrollBar::handle:vertical{background:rgba(255,255,255,0.25);border-radius:3px;min-height:24px;}"
                          "QScrollBar::add-line:vertical,QScrollBar::sub-line:vertical{height:0;}"
                          "QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical{background:transparent;}");
}
// The same for horizontal scroll bars.
inline QString thinHorizontalRules()
{
    // The vertical rules with width and height swapped; the margin is 1px across the bar and 2px
    // along it.
    return QStringLiteral("QScrollBar:horizontal{background:transparent;height:8px;margin:1px 2px;}"
                          "QScrollBar::handle:horizontal{background:rgba(255,255,255,0.25);border-radius:3px;min-width:24px;}"
                          "QScrollBar::add-line:horizontal,QScrollBar::sub-line:horizontal{width:0;}"
                          "QScrollBar::add-page:horizontal,QScrollBar::sub-page:horizontal{background:transparent;}");
}
}
