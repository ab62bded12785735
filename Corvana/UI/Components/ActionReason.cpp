/*
 * Ties buttons to reason strings. A standing reason disables a button and becomes its tooltip. A
 * reason returned by a click's action is shown in a separate note label, and a success hides that
 * note.
 */
#include "ActionReason.h"

#include "Theme.h"

#include <QAbstractButton>
#include <QLabel>

void ActionReason::disableWhen(QAbstractButton* button, const std::optional<QString>& reason)
{
    // An empty optional enables the button and clears its tooltip; any value, even empty text,
    // disables it.
    button->setEnabled(!reason);
    button->setToolTip(reason.value_or(QString()));
}

QLabel* ActionReason::makeNote(QWidget* parent)
{
    QLabel* note = AppTheme::label(QString(), AppTheme::font(11), QColor(0xFF, 0x9F, 0x0A), parent);
    note->setObjectName(QStringLiteral("actionReasonNote"));
    note->setWordWrap(true);
    note->setTextFormat(Qt::PlainText);
    note->hide();
    return note;
}

void ActionReason::onClick(QAbstractButton* button, QLabel* note, std::function<std::optional<QString>()> action)
{
    // The note is the connection's context, so the handler stops running once the note is deleted.
    QObject::connect(button, &QAbstractButton::clicked, note, [note, action = std::move(action)] {
        const std::optional<QString> why = action();
        note->setText(why.value_or(QString()));
        note->setVisible(why.has_value());
    });
}
