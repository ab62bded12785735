#include "support/BindFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

QString bindTextOver(const char* target, const QByteArray& text)
{
    const auto why = [target](const char* what, int error) {
        return QStringLiteral("%1 %2 (%3)").arg(QLatin1String(what), QLatin1String(target), QString::fromLocal8Bit(strerror(error)));
    };
    char path[] = "/tmp/corvana-bound-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return why("no file for", errno);
    const bool written = write(fd, text.constData(), size_t(text.size())) == text.size();
    fchmod(fd, 0644);
    close(fd);
    const bool mounted = written && mount(path, target, nullptr, MS_BIND, nullptr) == 0;
    const int mountErrno = errno;
    // The mount holds the file; its name is not needed any more.
    unlink(path);
    return mounted ? QString() : why("not replaced:", written ? mountErrno : EIO);
}
