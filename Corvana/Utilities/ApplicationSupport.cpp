/*
 * Turns the application folder from Paths into a file URL, or nothing when Paths has none.
 */
#include "ApplicationSupport.h"

#include "Platform/Paths.h"

std::optional<QUrl> applicationSupportBaseURL()
{
    const std::optional<QString> folder = Paths::applicationFolder();
    if (!folder)
        return std::nullopt;
    return QUrl::fromLocalFile(*folder);
}
