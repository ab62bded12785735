/*
 * Records permission changes by interposing chmod, fchmod and fchmodat. Functions carrying those
 * assembler names in the test program are found before the C library's, and each forwards to the
 * next definition from dlsym(RTLD_NEXT). While armed, each turns its target into a path first.
 * beforeChange records a Change when the bits would really differ and the file's resolved folder
 * equals a watched one. One process-wide Armed object holds the state: an atomic flag read without
 * the lock on the fast path, and a mutex over folders and changes. The constructor clears and
 * arms, the destructor disarms, and changes() copies the record.
 */
#include "PermissionChanges.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
struct Armed {
    std::mutex lock;
    std::atomic<bool> on{false};
    std::vector<std::string> folders;
    QList<PermissionChanges::Change> changes;
};
Armed& armed()
{
    // A function-local static is built on first use, even when a chmod comes before other statics
    // exist.
    static Armed a;
    return a;
}

template <typename F>
F next(const char* name)
{
    // RTLD_NEXT skips this program's own definitions, so the lookup reaches the C library's
    // function rather than these wrappers.
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// The folder a path names its file in, with every link in it resolved; empty when it is gone.
std::string folderOf(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    // No slash gives "." and a leading single slash gives "/". Otherwise the folder is the prefix,
    // so "/tmp/a/f" gives "/tmp/a".
    const std::string folder = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
    char resolved[PATH_MAX];
    return ::realpath(folder.c_str(), resolved) ? std::string(resolved) : std::string();
}

// The name an open file has now: empty for one without any (made nameless, or removed).
std::string nameOf(int fd)
{
    struct stat st {};
    // A link count of 0 means the file no longer has any name.
    if (::fstat(fd, &st) != 0 || st.st_nlink == 0)
        return {};
    char target[PATH_MAX];
    // readlink doesn't terminate the string, hence the length-based copy.
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, size_t(n)) : std::string();
}

// Called before a change of the bits of the file at `path` (followed if a link) to `mode`.
void beforeChange(const std::string& path, mode_t mode)
{
    Armed& a = armed();
    if (!a.on.load() || path.empty())
        return;
    struct stat st {};
    // Flags 0 follow links. The 07777 mask covers the permission, setuid, setgid and sticky bits,
    // so a call that changes none of them is skipped.
    if (::fstatat(AT_FDCWD, path.c_str(), &st, 0) != 0 || (st.st_mode & 07777) == (mode & 07777))
        return;
    // The lock is taken only after the early returns, so calls that change nothing never wait for
    // it.
    std::lock_guard guard(a.lock);
    const std::string folder = folderOf(path);
    // Appending "/x" makes folderOf resolve the watched folder itself.
    for (const std::string& watched : a.folders)
        if (!folder.empty() && folder == folderOf(watched + "/x"))
            a.changes.append({QFile::decodeName(path.c_str()), mode_t(st.st_mode & 07777), mode_t(mode & 07777)});
}

std::string pathAt(int dirFd, const char* path)
{
    if (!path)
        return {};
    // Absolute paths and paths relative to the working directory pass as given. Others join the
    // directory descriptor's /proc link.
    if (path[0] == '/' || dirFd == AT_FDCWD)
        return path;
    char folder[PATH_MAX];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(dirFd)).c_str(), folder, sizeof folder - 1);
    return n > 0 ? std::string(folder, size_t(n)) + '/' + path : std::string();
}
}

// The C library's names.
extern "C" {
// The asm labels give these functions the C library's link names.
int permissionChangesChmod(const char* path, mode_t mode) __asm__("chmod");
int permissionChangesFchmod(int fd, mode_t mode) __asm__("fchmod");
int permissionChangesFchmodat(int dirFd, const char* path, mode_t mode, int flags) __asm__("fchmodat");
}

int permissionChangesChmod(const char* path, mode_t mode)
{
    // The real function is looked up once, on the first call.
    static const auto real = next<int (*)(const char*, mode_t)>("chmod");
    if (armed().on.load())
        beforeChange(path ? path : "", mode);
    return real(path, mode);
}

int permissionChangesFchmod(int fd, mode_t mode)
{
    static const auto real = next<int (*)(int, mode_t)>("fchmod");
    if (armed().on.load())
        beforeChange(nameOf(fd), mode);
    return real(fd, mode);
}

int permissionChangesFchmodat(int dirFd, const char* path, mode_t mode, int flags)
{
    static const auto real = next<int (*)(int, const char*, mode_t, int)>("fchmodat");
    // With AT_SYMLINK_NOFOLLOW the change targets the link itself, while beforeChange follows
    // links, so such calls aren't recorded.
    if (armed().on.load() && !(flags & AT_SYMLINK_NOFOLLOW))
        beforeChange(pathAt(dirFd, path), mode);
    return real(dirFd, path, mode, flags);
}

PermissionChanges::PermissionChanges(const QStringList& folders)
{
    Armed& a = armed();
    std::lock_guard guard(a.lock);
    a.folders.clear();
    // Folders are stored as cleaned absolute paths, encoded as the file system expects.
    for (const QString& folder : folders)
        a.folders.push_back(QFile::encodeName(QDir::cleanPath(QDir().absoluteFilePath(folder))).toStdString());
    a.changes.clear();
    // Arming comes last, under the lock, after the old record is cleared.
    a.on = true;
}

PermissionChanges::~PermissionChanges()
{
    Armed& a = armed();
    std::lock_guard guard(a.lock);
    a.on = false;
}

QList<PermissionChanges::Change> PermissionChanges::changes() const
{
    Armed& a = armed();
    std::lock_guard guard(a.lock);
    return a.changes;
}
