/*
 * Locates the state file, preferring the user's support folder over the copy beside the program,
 * reads it whole and picks one display's entry from it. locate() asks the file system at every
 * call, so a file that appears later is found on the next one.
 */
#include "ScreensaverStateFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace ScreensaverStateFile {

QString supportFolder()
{
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored like an unset one, giving ~/.local/share.
    if (data.isEmpty() || !QDir::isAbsolutePath(data))
        data = QDir::homePath() + QStringLiteral("/.local/share");
    // cleanPath folds a trailing or doubled slash: "/data/" becomes "/data/Corvana".
    return QDir::cleanPath(data + QStringLiteral("/Corvana"));
}

QString bundleResourcesFolder()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/Contents/Resources");
}

std::optional<QString> locate(const QString& supportFolder, const QString& resourcesFolder)
{
    for (const QString& folder : {supportFolder, resourcesFolder}) {
        // An empty folder is skipped rather than resolved against the current directory.
        if (folder.isEmpty())
            continue;
        const QString candidate = QDir(folder).filePath(ScreensaverStateFormat::fileName());
        // isFile rejects a directory of that name and a missing path alike.
        if (QFileInfo(candidate).isFile())
            return candidate;
    }
    return std::nullopt;
}

std::optional<QString> locate() { return locate(supportFolder(), bundleResourcesFolder()); }

Result<ScreensaverState> read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Error{ScreensaverStateFormat::errorDomain(), 3, QStringLiteral("cannot read: ") + file.errorString()};
    return ScreensaverState::fromJson(file.readAll());
}

std::optional<std::pair<QString, ScreensaverStateEntry>> chooseEntry(const ScreensaverState& state,
                                                                    const std::optional<QString>& displayId)
{
    if (displayId) {
        const auto it = state.displays.constFind(*displayId);
        if (it != state.displays.constEnd())
            return std::make_pair(it.key(), it.value());
    }
    // An unknown or absent id falls back to the entry with the lowest key in the map's order.
    if (state.displays.isEmpty())
        return std::nullopt;
    return std::make_pair(state.displays.firstKey(), state.displays.first());
}
}
