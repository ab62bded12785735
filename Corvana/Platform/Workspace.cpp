#include "Workspace.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace {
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
