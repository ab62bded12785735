/*
 * Styles a line edit through one style sheet: padding, rounded corners, dark fill, faint outline
 * and white text.
 */
#include "ModernTextField.h"

ModernTextField::ModernTextField(const QString& placeholder, QWidget* parent) : QLineEdit(parent)
{
    setPlaceholderText(placeholder);
    setStyleSheet(QStringLiteral("QLineEdit { padding: 10px 12px; border-radius: 8px; background: #1e1e1e;"
                                 " border: 1px solid rgba(255,255,255,0.15); color: white; }"));
}
