#pragma once
// A file of the system shown with other contents to this program alone: a file holding `text`
// is bind-mounted over `target` in the program's own mount namespace (made private first by the
// caller). Empty on success, else what failed.
#include <QByteArray>
#include <QString>

QString bindTextOver(const char* target, const QByteArray& text);
