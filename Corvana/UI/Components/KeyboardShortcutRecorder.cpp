/*
 * A button that records a keyboard shortcut. A click sets m_recording and takes focus. While
 * recording, ShortcutOverride is accepted so keys reach keyPressEvent, and the first press that
 * KeyboardShortcut::recorded accepts becomes the shortcut and ends recording. The label text
 * drives both sizeHint and paint, so every state change also asks for a new geometry.
 */
#include "KeyboardShortcutRecorder.h"

#include "Theme.h"

#include <QKeyEvent>
#include <QPainter>

KeyboardShortcutRecorder::KeyboardShortcutRecorder(const KeyboardShortcut& shortcut, QWidget* parent)
    : QAbstractButton(parent), m_shortcut(shortcut)
{
    setFont(AppTheme::font(13, QFont::Normal, true));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // Focus is taken so that the following key presses are delivered to this widget.
    connect(this, &QAbstractButton::clicked, this, [this] {
        m_recording = true;
        setFocus(Qt::MouseFocusReason);
        // The label switches to the prompt, which changes the width.
        updateGeometry();
        update();
    });
}

void KeyboardShortcutRecorder::setShortcut(const KeyboardShortcut& shortcut)
{
    m_shortcut = shortcut;
    updateGeometry();
    update();
}

QString KeyboardShortcutRecorder::labelText() const
{
    return m_recording ? QStringLiteral("Press keys...") : m_shortcut.displayString();
}

QSize KeyboardShortcutRecorder::sizeHint() const
{
    const QFontMetrics fm(font());
    return QSize(fm.horizontalAdvance(labelText()) + 2 * 16, fm.height() + 2 * 8);
}

bool KeyboardShortcutRecorder::event(QEvent* e)
{
    // While recording, Tab and the like are captured too instead of moving the focus.
    if (e->type() == QEvent::ShortcutOverride && m_recording) {
        // Accepting ShortcutOverride makes Qt deliver the key as a key press to this widget
        // instead of firing an application shortcut.
        e->accept();
        return true;
    }
    return QAbstractButton::event(e);
}

void KeyboardShortcutRecorder::keyPressEvent(QKeyEvent* event)
{
    // Every key press that reaches the recorder is consumed, recording or not.
    event->accept();
    if (!m_recording)
        return;
    const auto recorded = KeyboardShortcut::recorded(*event);
    // When recorded yields nothing, recording continues and the label still shows the prompt.
    if (!recorded)
        return;
    m_shortcut = *recorded;
    m_recording = false;
    updateGeometry();
    update();
    // This signal is emitted only after recording. setShortcut changes the shortcut without
    // emitting.
    Q_EMIT shortcutChanged(m_shortcut);
}

void KeyboardShortcutRecorder::keyReleaseEvent(QKeyEvent* event) { event->accept(); }

void KeyboardShortcutRecorder::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    QColor fill = m_recording ? AppTheme::accent() : QColor(235, 235, 245);
    // Idle, the fill is light grey at 6% alpha. While recording, it is the accent colour at 20%.
    fill.setAlphaF(m_recording ? 0.2 : 0.6 * 0.1);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()), 8, 8);
    p.setPen(Qt::white);
    p.drawText(rect(), Qt::AlignCenter, labelText());
}
