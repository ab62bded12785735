#include "Workspace.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QStandardPaths>

namespace {
// Touched only from the window's thread in practice; the lock keeps a stray caller safe.
QMutex lastChoiceLock;
QString lastChoiceFolder;

const QString fileManagerService = QStringLiteral("org.freedesktop.FileManager1");

bool fileManagerAvailable(QDBusConnection& bus)
{
    if (!bus.isConnected())
        return false;
    if (bus.interface()->isServiceRegistered(fileManagerService))
        return true;
    QDBusReply<QStringList> names = bus.call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("ListActivatableNames")));
    return names.isValid() && names.value().contains(fileManagerService);
}

bool askFileManager(const QString& method, const QString& path)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!fileManagerAvailable(bus))
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(fileManagerService, QStringLiteral("/org/freedesktop/FileManager1"),
                                                       fileManagerService, method);
    call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
    // Not awaited: the file manager may take its time to start.
    bus.asyncCall(call);
    return true;
}
}

bool Workspace::selectFile(const QString& path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    if (askFileManager(QStringLiteral("ShowItems"), absolute))
        return true;
    // Without a file manager service the folder opens (the file can't be selected then).
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(absolute).absolutePath()));
}

bool Workspace::openFolder(const QString& path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    if (askFileManager(QStringLiteral("ShowFolders"), absolute))
        return true;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(absolute));
}

bool Workspace::openWebAddress(const QUrl& url)
{
    const QString scheme = url.scheme();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return false;
    return QDesktopServices::openUrl(url);
}

std::optional<QString> Workspace::missingPrograms(const QString& what, const QList<QStringList>& programs)
{
    QStringList tried;
    for (const QStringList& command : programs) {
        if (command.isEmpty())
            continue;
        if (!QStandardPaths::findExecutable(command.first()).isEmpty())
            return std::nullopt;
        tried.append(command.first());
    }
    return QStringLiteral("No %1 program found (tried %2)").arg(what, tried.join(QStringLiteral(", ")));
}

std::optional<QString> Workspace::startFirstAvailable(const QString& what, const QList<QStringList>& programs)
{
    QStringList failed;
    for (const QStringList& command : programs) {
        if (command.isEmpty())
            continue;
        const QString program = QStandardPaths::findExecutable(command.first());
        if (program.isEmpty())
            continue;
        if (QProcess::startDetached(program, command.mid(1)))
            return std::nullopt;
        failed.append(command.first());
    }
    if (failed.isEmpty())
        return missingPrograms(what, programs);
    return QStringLiteral("Could not start %1").arg(failed.join(QStringLiteral(", ")));
}

QString Workspace::openPanelFolder(PanelFiles files)
{
    {
        QMutexLocker lock(&lastChoiceLock);
        if (!lastChoiceFolder.isEmpty() && QFileInfo(lastChoiceFolder).isDir())
            return lastChoiceFolder;
    }
    const QStandardPaths::StandardLocation place = files == PanelFiles::Videos ? QStandardPaths::MoviesLocation
        : files == PanelFiles::Pictures                                         ? QStandardPaths::PicturesLocation
                                                                                : QStandardPaths::DownloadLocation;
    const QString home = QDir::homePath();
    const QString own = QStandardPaths::writableLocation(place);
    // Without a user-dirs file some of these fall back to the home folder itself; either way, a
    // folder that is not there is no place to start.
    if (!own.isEmpty() && QFileInfo(own).isDir())
        return QDir::cleanPath(own);
    return home;
}

void Workspace::rememberOpenPanelChoice(const QString& chosenPath)
{
    if (chosenPath.isEmpty())
        return;
    const QFileInfo chosen(chosenPath);
    const QString folder = chosen.isDir() ? chosen.absoluteFilePath() : chosen.absolutePath();
    QMutexLocker lock(&lastChoiceLock);
    lastChoiceFolder = QDir::cleanPath(folder);
}

void Workspace::placeOpenPanel(QFileDialog* panel, PanelFiles files)
{
    panel->setDirectory(openPanelFolder(files));
    QObject::connect(panel, &QFileDialog::filesSelected, panel, [](const QStringList& chosen) {
        if (!chosen.isEmpty())
            rememberOpenPanelChoice(chosen.first());
    });
}
