/*
 * Wraps POSIX file calls for reading, copying and keeping files in an owned folder. Reads and
 * opens accept only regular files and are opened without blocking. copyAll tries a kernel copy and
 * falls back to reads and writes, and permissions come from the source's mode and the process
 * umask. DirectoryHandle holds an owned folder's descriptor and resolves every name relative to
 * it; its writes go to a hidden temporary name created exclusively, then renameat over the target,
 * and the temporary is unlinked on any failure. Failures come back as fileSystemError with the
 * errno and the path.
 */
#include "DirectoryHandle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <cerrno>
#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QByteArray encoded(const QString& name) { return QFile::encodeName(name); }

// Copies everything from `in` to `out`: copy_file_range first (the kernel moves the data, or
// shares it on file systems that can), plain reads and writes where that is not supported.
int copyAll(int in, int out)
{
    bool kernelCopy = true;
    for (;;) {
        if (kernelCopy) {
            // Up to 1 GiB per call with null offsets, so both descriptors' own offsets advance; a
            // positive count loops for more, and zero means the source is at its end.
            const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(1) << 30, 0);
            if (n > 0)
                continue;
            if (n == 0)
                return 0;
            if (errno == EINTR)
                continue;
            // Only these errors mean the kernel copy is unavailable for these files (across file
            // systems, not implemented, unsupported); any other is a real failure. The fallback
            // continues from the offsets the kernel copy left.
            if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
                return errno;
            kernelCopy = false;
        }
        // One 1 MiB buffer per thread, static so it is not on the stack; copies on different
        // threads do not share it.
        static thread_local char buffer[1 << 20];
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0)
            return 0;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // Short writes loop until the whole chunk is written; EINTR retries at the same position.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer + done, size_t(n - done));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            done += w;
        }
    }
}

// The permission bits of a copy of the open file `fd` before the umask: the file's own (0644 when
// they can't be read).
mode_t copyMode(int fd)
{
    struct stat st {};
    // Only the read, write and execute bits for owner, group and others are kept; setuid, setgid
    // and sticky are dropped.
    return ::fstat(fd, &st) == 0 ? st.st_mode & 0777 : 0644;
}

// The process's umask, as the kernel reports it. Setting it to read it would change it for a moment
// for every thread: that is done only where the report is missing, through a mask that can only
// make a file created meanwhile more private.
mode_t processUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                // The value after "Umask:" is octal: a line "Umask:\t0022" gives 022.
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mode_t(mask & 0777);
            }
        }
    }
    const mode_t mask = ::umask(077);
    ::umask(mask);
    return mask;
}

// Removes `name` below `dirFd` without following a link: a folder is emptied first.
int removeAt(int dirFd, const QByteArray& name)
{
    // unlinkat without AT_REMOVEDIR refuses a folder, reported as EISDIR on Linux or EPERM under
    // POSIX, so both lead to emptying it.
    if (::unlinkat(dirFd, name.constData(), 0) == 0)
        return 0;
    if (errno != EISDIR && errno != EPERM)
        return errno;
    // O_NOFOLLOW refuses to enter a link found in the folder's place.
    const int child = ::openat(dirFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0)
        return errno;
    // On success, fdopendir takes over `child` and closedir closes it; only on failure is it
    // closed by hand.
    DIR* dir = ::fdopendir(child);
    if (!dir) {
        const int e = errno;
        ::close(child);
        return e;
    }
    int failure = 0;
    while (dirent* d = ::readdir(dir)) {
        const QByteArray entry(d->d_name);
        if (entry == "." || entry == "..")
            continue;
        // Removal goes on past failures so as much as possible goes, but the first error is
        // reported and the folder itself stays.
        if (const int e = removeAt(::dirfd(dir), entry); e && !failure)
            failure = e;
    }
    ::closedir(dir);
    if (failure)
        return failure;
    return ::unlinkat(dirFd, name.constData(), AT_REMOVEDIR) == 0 ? 0 : errno;
}
}

Error fileSystemError(int errnoValue, const QString& path)
{
    // The message reads as the system's error text, a colon and the path, such as "No such file or
    // directory: /a/b".
    return Error{QStringLiteral("NSPOSIXErrorDomain"), errnoValue,
                 QString::fromLocal8Bit(std::strerror(errnoValue)) + QStringLiteral(": ") + path};
}

Result<QByteArray> readRegularFile(const QString& path, qint64 maximumSize)
{
    // O_NONBLOCK keeps a named pipe with no writer from holding the open; on a regular file it
    // does not change reads.
    const int fd = ::open(encoded(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fileSystemError(errno, path);
    struct stat st {};
    // The first failure found wins, in this order: fstat's errno, EINVAL for a non-regular file,
    // EFBIG for a size over maximumSize.
    int failure = ::fstat(fd, &st) != 0 ? errno : !S_ISREG(st.st_mode) ? EINVAL : st.st_size > maximumSize ? EFBIG : 0;
    QByteArray data;
    if (!failure) {
        data.resize(qsizetype(st.st_size));
        qsizetype done = 0;
        while (!failure) {
            // The buffer grows in 64 KiB steps but never past maximumSize + 1, so one byte over
            // the limit is enough to see. With maximumSize 100 and a 100-byte file, the buffer
            // becomes 101 bytes: a further byte gives done 101 and EFBIG, while a read of 0 ends
            // with 100 bytes.
            if (done == data.size())
                data.resize(std::min<qint64>(maximumSize + 1, done + 65536)); // the file grew meanwhile
            const ssize_t n = ::read(fd, data.data() + done, size_t(data.size() - done));
            if (n == 0)
                break;
            // EINTR retries; any other error ends the loop through its condition.
            if (n < 0) {
                if (errno != EINTR)
                    failure = errno;
                continue;
            }
            done += n;
            if (done > maximumSize)
                failure = EFBIG;
        }
        // A file that shrank after fstat leaves an unused tail, which is cut off here.
        data.truncate(done);
    }
    ::close(fd);
    if (failure)
        return fileSystemError(failure, path);
    return data;
}

Result<int> openRegularFile(const QString& path)
{
    const int fd = ::open(encoded(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fileSystemError(errno, path);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        return fileSystemError(e, path);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return Error{QStringLiteral("NSPOSIXErrorDomain"), EINVAL, QStringLiteral("Not a regular file: ") + path};
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

QString descriptorPath(int fd)
{
    return QStringLiteral("/proc/self/fd/%1").arg(fd);
}

// A 0644 source under umask 022 gives 0644; a 0666 source under umask 027 gives 0640.
mode_t copyPermissions(int sourceFd) { return copyMode(sourceFd) & ~processUmask(); }

std::optional<mode_t> copyPermissionsOf(const QString& path)
{
    struct stat st {};
    if (::stat(encoded(path).constData(), &st) != 0)
        return std::nullopt;
    return (st.st_mode & 0777) & ~processUmask();
}

Result<int> createNewFile(const QString& path, std::optional<mode_t> permissions)
{
    // O_EXCL with O_CREAT fails with EEXIST on any existing name, a link included. Without
    // `permissions`, the mode is 0666 and the kernel takes the umask off.
    const int fd = ::open(encoded(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          permissions ? *permissions & 07777 : 0666);
    if (fd < 0)
        return fileSystemError(errno, path);
    // The umask can only have taken bits away: the file gets the rest, never more than asked for.
    struct stat st {};
    // fchmod runs only when the created bits differ from the asked ones. Asking 0640 under umask
    // 027 gives 0640 at once, while asking 0666 under 022 gives 0644, which is raised to 0666. If
    // that fails, the file is closed and unlinked so no file with other bits stays under the name.
    if (permissions && (::fstat(fd, &st) != 0 || (st.st_mode & 07777) != (*permissions & 07777))
        && ::fchmod(fd, *permissions & 07777) != 0) {
        const int e = errno;
        ::close(fd);
        ::unlink(encoded(path).constData());
        return fileSystemError(e, path);
    }
    return fd;
}

Result<void> copyFileContents(const QString& sourcePath, const QString& destinationPath)
{
    // A pipe or a device would block the copy or never end it.
    const Result<int> opened = openRegularFile(sourcePath);
    if (!opened.ok())
        return opened.error();
    const Result<void> copied = copyFileContents(opened.value(), destinationPath);
    ::close(opened.value());
    return copied;
}

Result<void> copyFileContents(int sourceFd, const QString& destinationPath)
{
    // O_TRUNC rewrites an existing destination and keeps its bits; the mode applies only to a new
    // file, less the umask.
    const int out = ::open(encoded(destinationPath).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                           copyMode(sourceFd));
    if (out < 0)
        return fileSystemError(errno, destinationPath);
    const int e = copyAll(sourceFd, out);
    // A close failure is reported only when the copy succeeded; a copy error comes first.
    if (::close(out) != 0 && !e)
        return fileSystemError(errno, destinationPath);
    if (e)
        return fileSystemError(e, destinationPath);
    return {};
}

Result<DirectoryHandle> DirectoryHandle::openOwned(const QString& path, mode_t mode)
{
    const QString clean = QDir::cleanPath(path);
    const QString parent = QFileInfo(clean).path();
    // mkpath gives no errno, so its failure is reported as EACCES on the parent.
    if (!QDir().mkpath(parent))
        return fileSystemError(EACCES, parent);
    bool created = false;
    // mkdir is tried before any check, so an existing folder (EEXIST) and a new one go on through
    // the same open.
    if (::mkdir(encoded(clean).constData(), mode) == 0)
        created = true;
    else if (errno != EEXIST)
        return fileSystemError(errno, clean);
    const int fd = ::open(encoded(clean).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // A link in place of the folder reads as "not a folder" or as a loop: both are refused.
        const int e = errno == ENOTDIR && QFileInfo(clean).isSymLink() ? ELOOP : errno;
        return fileSystemError(e, clean);
    }
    struct stat st {};
    // A folder owned by another user is refused with EPERM even when it is readable.
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
        ::close(fd);
        return fileSystemError(EPERM, clean);
    }
    if (created)
        ::fchmod(fd, mode); // the umask may have narrowed it
    return DirectoryHandle(fd, clean);
}

DirectoryHandle::DirectoryHandle(DirectoryHandle&& other) noexcept : m_fd(other.m_fd), m_path(std::move(other.m_path))
{
    // The moved-from handle holds -1 so its destructor closes nothing.
    other.m_fd = -1;
}

DirectoryHandle& DirectoryHandle::operator=(DirectoryHandle&& other) noexcept
{
    // Moving a handle into itself is skipped; otherwise the current descriptor is closed before
    // the other's is taken.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.m_fd;
        m_path = std::move(other.m_path);
        other.m_fd = -1;
    }
    return *this;
}

DirectoryHandle::~DirectoryHandle()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QString DirectoryHandle::temporaryName(const QString& name) const
{
    // "a.json" gives ".a.json." followed by the first 12 hex digits of a fresh UUID and ".tmp";
    // the leading dot keeps it out of list(true).
    return QStringLiteral(".") + name + QLatin1Char('.') + QUuid::createUuid().toString(QUuid::Id128).left(12) + QStringLiteral(".tmp");
}

Result<QList<DirectoryHandle::Entry>> DirectoryHandle::list(bool skipHidden) const
{
    // A fresh descriptor for "." is opened because fdopendir takes it over and readdir moves its
    // position; m_fd stays unchanged for later calls.
    const int fd = ::openat(m_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return fileSystemError(errno, m_path);
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int e = errno;
        ::close(fd);
        return fileSystemError(e, m_path);
    }
    QList<Entry> entries;
    while (dirent* d = ::readdir(dir)) {
        const QByteArray raw(d->d_name);
        if (raw == "." || raw == ".." || (skipHidden && raw.startsWith('.')))
            continue;
        Entry entry{QFile::decodeName(raw)};
        struct stat st {};
        // The type is that of a link itself, not its target; when fstatat fails, both flags stay
        // false.
        if (::fstatat(m_fd, raw.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            entry.isSymLink = S_ISLNK(st.st_mode);
            entry.isDirectory = S_ISDIR(st.st_mode);
        }
        entries.append(entry);
    }
    ::closedir(dir);
    return entries;
}

Result<void> DirectoryHandle::writeFileAtomically(const QString& name, const QByteArray& data) const
{
    const QByteArray temp = encoded(temporaryName(name));
    // O_EXCL means an entry already under the temporary name is never reused or followed; the mode
    // is 0644 less the umask.
    const int fd = ::openat(m_fd, temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return fileSystemError(errno, childPath(name));
    int failure = 0;
    for (qsizetype done = 0; done < data.size() && !failure;) {
        const ssize_t w = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (w < 0 && errno != EINTR)
            failure = errno;
        else if (w > 0)
            done += w;
    }
    if (::close(fd) != 0 && !failure)
        failure = errno;
    // The rename replaces `name` in one step, so readers see either the old or the whole new
    // content.
    if (!failure && ::renameat(m_fd, temp.constData(), m_fd, encoded(name).constData()) != 0)
        failure = errno;
    if (failure) {
        ::unlinkat(m_fd, temp.constData(), 0);
        return fileSystemError(failure, childPath(name));
    }
    return {};
}

Result<void> DirectoryHandle::createSymLink(const QString& target, const QString& name) const
{
    if (::symlinkat(encoded(target).constData(), m_fd, encoded(name).constData()) != 0)
        return fileSystemError(errno, childPath(name));
    return {};
}

Result<void> DirectoryHandle::copyFileIn(const QString& sourcePath, const QString& name) const
{
    // A pipe or a device would block the copy or never end it.
    const Result<int> opened = openRegularFile(sourcePath);
    if (!opened.ok())
        return opened.error();
    const int in = opened.value();
    const QByteArray temp = encoded(temporaryName(name));
    // Same steps as writeFileAtomically, with bytes from copyAll and the mode from the source.
    const int out = ::openat(m_fd, temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, copyMode(in));
    if (out < 0) {
        const int e = errno;
        ::close(in);
        return fileSystemError(e, childPath(name));
    }
    int failure = copyAll(in, out);
    ::close(in);
    if (::close(out) != 0 && !failure)
        failure = errno;
    if (!failure && ::renameat(m_fd, temp.constData(), m_fd, encoded(name).constData()) != 0)
        failure = errno;
    if (failure) {
        ::unlinkat(m_fd, temp.constData(), 0);
        return fileSystemError(failure, childPath(name));
    }
    return {};
}

Result<void> DirectoryHandle::remove(const QString& name) const
{
    // The error may come from any entry inside a removed folder, but it is reported against
    // `name`.
    if (const int e = removeAt(m_fd, encoded(name)))
        return fileSystemError(e, childPath(name));
    return {};
}
