#pragma once
#include "Models/KeyboardShortcut.h"

#include <QAbstractButton>

// Shows a shortcut; after a click it waits for the next key press that carries a modifier and
// takes that as the new shortcut. Key presses without a modifier (Escape too) are ignored and
// recording goes on; there is no cancel. Saving the shortcut is the owner's business.
class KeyboardShortcutRecorder : public QAbstractButton {
    Q_OBJECT
public:
    explicit KeyboardShortcutRecorder(const KeyboardShortcut& shortcut, QWidget* parent = nullptr);

    KeyboardShortcut shortcut() const { return m_shortcut; }
    void setShortcut(const KeyboardShortcut& shortcut);
    bool isRecording() const { return m_recording; }
    QString labelText() const;

    QSize sizeHint() const override;

Q_SIGNALS:
    void shortcutChanged(const KeyboardShortcut& shortcut);

protected:
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    KeyboardShortcut m_shortcut;
    bool m_recording = false;
};
