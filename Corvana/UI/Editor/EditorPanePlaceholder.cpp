/*
 * Paints its caption centred and word-wrapped over a faint white wash filling the widget, in
 * semi-transparent white text.
 */
#include "UI/Editor/EditorPanePlaceholder.h"

#include <QPainter>

EditorPanePlaceholder::EditorPanePlaceholder(const QString& caption, QWidget* parent) : QWidget(parent), m_caption(caption)
{
}

void EditorPanePlaceholder::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(255, 255, 255, 10));
    p.setPen(QColor(255, 255, 255, 90));
    p.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, m_caption);
}
