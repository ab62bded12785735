/*
 * Builds the program's folders from the XDG variables, falling back to folders under the home
 * directory; resource lookup instead tries an override, then the binary's surroundings, then the
 * install prefix.
 */
#include "Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {
// A relative value is dropped, so XDG_DATA_HOME="data" gives the home folder plus "/.local/share".
QString fromEnv(const char* name, const char* fallbackUnderHome)
{
    const QString value = qEnvironmentVariable(name);
    // The XDG rules ignore relative paths.
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::cleanPath(QDir::homePath() + QLatin1Char('/') + QLatin1String(fallbackUnderHome));
}
}

namespace Paths {
QString dataHome() { return fromEnv("XDG_DATA_HOME", ".local/share"); }
QString configHome() { return fromEnv("XDG_CONFIG_HOME", ".config"); }
QString cacheHome() { return fromEnv("XDG_CACHE_HOME", ".cache"); }

std::optional<QString> applicationFolder()
{
    const QString parent = dataHome();
    if (parent.isEmpty() || !QDir().mkpath(parent))
        return std::nullopt;
    const QString folder = parent + QStringLiteral("/Corvana");
    // This creation is not checked, so the path is returned even if mkpath fails.
    QDir().mkpath(folder);
    return folder;
}

QString lockScreenCompanionFolder() { return dataHome() + QStringLiteral("/engine.corvana.lockscreen"); }

QString resourcesDir()
{
    const QString override = qEnvironmentVariable("CORVANA_RESOURCES_DIR");
    if (!override.isEmpty())
        return override;
    QString binDir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    // Without an application object the executable's path comes from /proc/self/exe, and section
    // drops the file name, so "/opt/x/bin/app" gives "/opt/x/bin".
    if (binDir.isEmpty())
        binDir = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section('/', 0, -2);
    const QString beside = QDir::cleanPath(binDir + QStringLiteral("/../share/corvana"));
    if (QFileInfo::exists(beside))
        return beside;
    return QStringLiteral(CORVANA_INSTALL_PREFIX "/share/corvana");
}
}
