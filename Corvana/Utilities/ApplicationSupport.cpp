#include "ApplicationSupport.h"

#include "Platform/Paths.h"

#include <QDir>

std::optional<QUrl> applicationSupportBaseURL()
{
    const QString parent = Paths::dataHome();
    if (parent.isEmpty())
        return std::nullopt;
    if (!QDir().mkpath(parent))
        return std::nullopt;
    const QString folder = parent + QStringLiteral("/Corvana");
    QDir().mkpath(folder);
    return QUrl::fromLocalFile(folder);
}
