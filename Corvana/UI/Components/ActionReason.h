#pragma once
#include <QString>
#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;
class QWidget;

// A button whose job may be impossible on this machine says why instead of doing nothing: it is
// disabled, with the reason as its tooltip, when it can never work here, and a click that fails
// shows its reason in a note beside it.
namespace ActionReason {
// Disables `button` with `reason` as its tooltip when there is one.
void disableWhen(QAbstractButton* button, const std::optional<QString>& reason);
// The note that shows a click's reason (small, orange, wrapping; hidden while empty).
QLabel* makeNote(QWidget* parent = nullptr);
// Runs `action` on each click: the reason it gives shows in `note`; a success hides the note.
void onClick(QAbstractButton* button, QLabel* note, std::function<std::optional<QString>()> action);
}
