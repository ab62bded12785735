#include "AllocatorsInFront.h"

#include <QFileInfo>
#include <dlfcn.h>
#include <gnu/libc-version.h>

namespace {
// A library of the system's, found in the C library's own folder.
QString besideTheCLibrary(const QString& file)
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&gnu_get_libc_version), &info) || !info.dli_fname)
        return QString();
    const QFileInfo found(QFileInfo(QString::fromLocal8Bit(info.dli_fname)).canonicalPath() + QLatin1Char('/') + file);
    return found.exists() ? found.filePath() : QString();
}
}

QProcessEnvironment AllocatorInFront::environment(QProcessEnvironment env) const
{
    env.remove(QStringLiteral("LD_PRELOAD"));
    env.remove(QStringLiteral("MALLOC_CHECK_"));
    if (!library.isEmpty())
        env.insert(QStringLiteral("LD_PRELOAD"), library);
    if (!checks.isEmpty())
        env.insert(QStringLiteral("MALLOC_CHECK_"), checks);
    return env;
}

QList<AllocatorInFront> allocatorsInFront()
{
    return {{QStringLiteral("jemalloc"), besideTheCLibrary(QStringLiteral("libjemalloc.so.2")), QString()},
            {QStringLiteral("the C library's checker"), besideTheCLibrary(QStringLiteral("libc_malloc_debug.so.0")),
             QStringLiteral("3")}};
}
