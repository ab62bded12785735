#include "Services/ZipHelper.h"

#include <QProcess>

namespace ZipHelper {

Result<void> zipFolder(const QUrl& folder, const QUrl& archive)
{
    QProcess zip;
    zip.setWorkingDirectory(folder.toLocalFile());
    zip.setProcessChannelMode(QProcess::MergedChannels);
    zip.setStandardOutputFile(QProcess::nullDevice());
    // The archive path is one argument of its own: spaces, "%" or non-ASCII letters stay as they are.
    zip.start(QStringLiteral("/usr/bin/zip"), {QStringLiteral("-rq"), archive.toLocalFile(), QStringLiteral(".")});
    if (!zip.waitForStarted(-1))
        return Error{QStringLiteral("zip"), -1, zip.errorString()};
    zip.waitForFinished(-1);
    if (zip.exitStatus() != QProcess::NormalExit)
        return Error{QStringLiteral("zip"), -1, QStringLiteral("zip crashed")};
    if (zip.exitCode() != 0)
        return Error{QStringLiteral("zip"), zip.exitCode(), QString()};
    return {};
}

}
